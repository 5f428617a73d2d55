#include "js/frame/declarations.h"

#include "js/frame/module.h"

namespace quorvan::js {
namespace {

// Names are identifiers, so none needs escaping.
std::string quoted(std::string_view text) {
  return '"' + std::string{text} + '"';
}

// A doc comment or heading, which may hold anything but control characters other than a line end.
std::string prose(const char* text) {
  if (!text) return "null";
  std::string json{'"'};
  for (const char* c = text; *c; ++c) {
    if (*c == '"' || *c == '\\') json += '\\';
    json += *c == '\n' ? std::string_view{"\\n"} : std::string_view{c, 1};
  }
  return json + '"';
}

std::string field(std::string_view name, const std::string& json) {
  return quoted(name) + ':' + json;
}

std::string flag(std::string_view name, bool value) {
  return field(name, value ? "true" : "false");
}

std::string docFields(const char* doc, const char* topic) {
  return field("doc", prose(doc)) + ',' + field("topic", prose(topic));
}

template <class Items, class Describe>
std::string joined(const Items& items, Describe describe) {
  std::string json;
  for (const auto& item : items) json += (json.empty() ? "" : ",") + describe(item);
  return json;
}

template <class Items, class Describe>
std::string array(const Items& items, Describe describe) {
  return '[' + joined(items, describe) + ']';
}

std::string object(std::initializer_list<std::string> fields) {
  return '{' + joined(fields, std::identity{}) + '}';
}

std::string typeName(const Type& type) {
  switch (type.kind) {
    case Type::Void: return "void";
    case Type::Bool: return "boolean";
    case Type::Date: return "Date";
    case Type::String: return "string";
    case Type::Bytes: return "Buffer";
    case Type::Object: {
      const ClassInfo* const info = Module::instance().findClass(*type.objectClass);
      return info ? info->name : "never";
    }
    default: return "number";
  }
}

// The width of a number, which tells the range that it takes.
const char* numberKind(Type::Kind kind) {
  switch (kind) {
    case Type::Int: return "int32";
    case Type::Unsigned: return "uint32";
    case Type::Int64: return "int64";
    case Type::Double: return "double";
    default: return nullptr;
  }
}

std::string typeFields(const Type& type) {
  const char* const kind = numberKind(type.kind);
  return field("type", quoted(typeName(type))) + ',' + flag("nullable", type.nullable) +
         (kind ? ',' + field("numberKind", quoted(kind)) : "");
}

std::string describeProperty(const Property& property) {
  const bool isString = property.getter.signature->result.kind == Type::String && property.setter;
  // A getter that can give null does not make a setter take it: most setters throw on null.
  const bool setterTakesNull = property.setter && !property.setter.signature->parameters.empty() &&
                               property.setter.signature->parameters.front().nullable;
  return object({field("name", quoted(property.name)), typeFields(property.getter.signature->result),
                 flag("writable", static_cast<bool>(property.setter)),
                 flag("setterTakesNull", setterTakesNull), flag("exact", property.exact && !property.kept),
                 flag("kept", property.kept), flag("refusesNul", property.refusesNul),
                 flag("listed", property.listed),
                 flag("whole", isString && !property.exact && !property.refusesNul),
                 docFields(property.doc, property.topic)});
}

std::string describeMethod(const Method& method) {
  const Signature& signature = *method.function.signature;
  const auto describeParameter = [&](const Type& type) {
    const char* const name = method.parameterNames[&type - signature.parameters.data()];
    const auto index = &type - signature.parameters.data();
    const bool exact = (method.exactStrings >> index) & 1;
    const bool kept = (method.keptStrings >> index) & 1;
    const bool whole = type.kind == Type::String && !exact && !kept;
    const bool decimal = (method.decimalStrings >> index) & 1;
    const bool mayBeEmpty = (method.emptyDecimals >> index) & 1;
    return object({field("name", quoted(name)), typeFields(type), flag("exact", exact), flag("kept", kept),
                   flag("whole", whole), flag("decimal", decimal), flag("decimalMayBeEmpty", mayBeEmpty)});
  };
  return object({field("name", quoted(method.name)),
                 field("parameters", array(signature.parameters, describeParameter)),
                 typeFields(signature.result), flag("hasAsyncTwin", method.hasAsyncTwin),
                 flag("failureReleases", static_cast<bool>(method.failureReleases)),
                 flag("runsTask", method.special == Method::Special::Run),
                 docFields(method.doc, method.topic)});
}

std::string describeClass(const ClassInfo& info) {
  return object({field("name", quoted(info.name)), field("doc", prose(info.doc)),
                 field("topics", array(info.topics, prose)),
                 field("misplacedDocs", std::to_string(info.misplacedDocs)),
                 flag("hasCallbacks", info.hasCallbacks), flag("talksToServer", info.talksToServer),
                 field("properties", array(info.properties, describeProperty)),
                 field("methods", array(info.methods, describeMethod))});
}

}  // namespace

std::string describeDeclarations() {
  return array(Module::instance().classes(), describeClass);
}

}  // namespace quorvan::js
