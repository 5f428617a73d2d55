// Reading, writing and searching a ClsJsonObject by path.

#include "core/wildcard.h"
#include "docmodel/json/cls_json_array.h"
#include "docmodel/json/cls_json_object.h"
#include "runtime/method_frame.h"

namespace quorvan {

const JsonValue* ClsJsonObject::valueOf(const LockedObject& object, std::string_view path,
                                        LogBase& log) const {
  const auto place = object ? navigatePath(*object, path, pathOptions(), log) : std::nullopt;
  return place ? &place->look() : nullptr;
}

const JsonValue* ClsJsonObject::valueForView(const LockedObject& object, std::string_view path,
                                             LogBase& log) const {
  const auto place = object ? navigatePath(*object, path, pathOptions(), log) : std::nullopt;
  if (!place) return nullptr;
  beforeViewOfChild(*place->container);
  return &place->look();
}

const JsonValue* ClsJsonObject::lookAt(JsonObject& from, std::string_view path, JsonReadAside& aside,
                                       LogBase& log) const {
  const auto place = navigatePath(from, path, pathOptions(), log, &aside);
  return place ? &aside.look(place->look()) : nullptr;
}

JsonValue* ClsJsonObject::valueToUpdate(const LockedObject& object, std::string_view path, JsonCreate create,
                                        LogBase& log) const {
  if (!object) return log.fail("Unable to lock my JSON object.");

  const auto place = navigatePath(*object, prefixed(path), pathOptions(create), log);
  return place ? &place->value() : nullptr;
}

JsonArray* ClsJsonObject::arrayOf(const LockedObject& object, std::string_view path, LogBase& log) const {
  const JsonValue* value = valueOf(object, path, log);
  if (value && value->asObject()) return log.fail("Path did not end at a JSON array.");
  return value ? value->asArray() : nullptr;
}

std::optional<std::string> ClsJsonObject::textOfPathFrom(JsonObject& from, std::string_view path,
                                                         LogBase& log) const {
  JsonReadAside aside;
  const JsonValue* value = lookAt(from, path, aside, log);
  if (!value) return std::nullopt;
  if (value->kind() == JsonValue::Kind::Object) return log.fail("Path did not end at a JSON value (3)");
  return value->text();
}

std::optional<std::string> ClsJsonObject::sbOfPathUtf8(std::string_view path, LogBase& log) const {
  const LockedObject object{*this};
  return object ? textOfPathFrom(*object, path, log) : std::nullopt;
}

std::optional<std::string> ClsJsonObject::sbOfPathTrimmed(std::string_view path, LogBase& log) const {
  const auto text = sbOfPathUtf8(path, log);
  if (!text || isWhitespaceOnly(*text)) return std::nullopt;
  return std::string{trimmed(*text)};
}

bool ClsJsonObject::hasMember(std::string_view path, LogBase& log) const {
  const LockedObject object{*this};
  JsonReadAside aside;
  return object && lookAt(*object, path, aside, log) != nullptr;
}

bool ClsJsonObject::boolOf(std::string_view path, LogBase& log) const {
  return readsAs(sbOfPathUtf8(path, log), "true");
}

int ClsJsonObject::intOf(std::string_view path, LogBase& log) const {
  return asInt(sbOfPathUtf8(path, log));
}

Ref<ClsJsonObject> ClsJsonObject::objectOf(std::string_view path, LogBase& log) const {
  LogContextExitor context{log, "objectOf"};
  const LockedObject object{*this};
  const JsonValue* value = valueForView(object, path, log);
  if (value && !value->asObject()) return log.fail("Path did not end at a JSON object.");
  return value ? viewOf(value->asObject()) : nullptr;
}

int ClsJsonObject::sizeOfArray(std::string_view path, LogBase& log) const {
  const LockedObject object{*this};
  JsonReadAside aside;
  const JsonValue* value = object ? lookAt(*object, path, aside, log) : nullptr;
  if (value && value->kind() == JsonValue::Kind::Object) {
    log.logError("Path did not end at a JSON array.");
    return -1;
  }
  const JsonArray* array = value ? value->asArray() : nullptr;
  return array ? static_cast<int>(array->size()) : -1;
}

bool ClsJsonObject::updateValue(std::string_view path, std::optional<JsonValue> value, LogBase& log) {
  if (!value) return false;

  const LockedObject object{ensureDocument()};
  JsonValue* target = valueToUpdate(object, path, JsonCreate::String, log);
  if (!target) return false;
  if (target->asObject()) return log.fail("Path did not end at a JSON value (1)");

  *target = std::move(*value);
  return true;
}

bool ClsJsonObject::updateString(std::string_view path, std::string_view value, LogBase& log) {
  return updateValue(path, JsonValue::string(value), log);
}

bool ClsJsonObject::updateInt(std::string_view path, int64_t value, LogBase& log) {
  return updateValue(path, JsonValue::integer(value), log);
}

bool ClsJsonObject::updateBool(std::string_view path, bool value, LogBase& log) {
  return updateValue(path, JsonValue::boolean(value), log);
}

bool ClsJsonObject::HasMember(std::string_view path) {
  LightFrame call{*this, "HasMember"};
  return hasMember(prefixed(path), call.log());
}

std::optional<std::string> ClsJsonObject::StringOf(std::string_view path) {
  LightFrame call{*this, "StringOf"};
  return sbOfPathUtf8(prefixed(path), call.log());
}

int ClsJsonObject::IntOf(std::string_view path) {
  LightFrame call{*this, "IntOf"};
  return intOf(prefixed(path), call.log());
}

bool ClsJsonObject::BoolOf(std::string_view path) {
  LightFrame call{*this, "BoolOf"};
  return boolOf(prefixed(path), call.log());
}

int ClsJsonObject::SizeOfArray(std::string_view path) {
  LightFrame call{*this, "SizeOfArray"};
  return sizeOfArray(prefixed(path), call.log());
}

Ref<ClsJsonObject> ClsJsonObject::ObjectOf(std::string_view path) {
  LightFrame call{*this, "ObjectOf"};
  return objectOf(prefixed(path), call.log());
}

bool ClsJsonObject::IsNullOf(std::string_view path) {
  LightFrame call{*this, "IsNullOf"};
  return readsAs(sbOfPathUtf8(prefixed(path), call.log()), "null");
}

int ClsJsonObject::JsonTypeOf(std::string_view path) {
  LightFrame call{*this, "JsonTypeOf"};
  const LockedObject object{*this};
  if (!object) return 0;

  JsonReadAside aside;
  const JsonValue* value = lookAt(*object, prefixed(path), aside, call.log());
  return static_cast<int>(value ? value->type() : JsonType::Missing);
}

Ref<ClsJsonArray> ClsJsonObject::ArrayOf(std::string_view path) {
  LightFrame call{*this, "ArrayOf"};
  const LockedObject object{*this};
  const JsonValue* value = valueForView(object, prefixed(path), call.log());
  if (value && value->asObject()) {
    call.log().logError("Path did not end at a JSON array.");
    value = nullptr;
  }
  return call.finish(viewOf(value ? value->asArray() : nullptr));
}

bool ClsJsonObject::UpdateString(std::string_view path, std::string_view value) {
  LightFrame call{*this, "UpdateString"};
  return updateString(path, value, call.log());
}

bool ClsJsonObject::UpdateNumber(std::string_view path, std::string_view number) {
  LightFrame call{*this, "UpdateNumber"};
  return updateValue(path, numberValue(number, call.log()), call.log());
}

bool ClsJsonObject::UpdateInt(std::string_view path, int value) {
  LightFrame call{*this, "UpdateInt"};
  return updateInt(path, value, call.log());
}

bool ClsJsonObject::UpdateBool(std::string_view path, bool value) {
  LightFrame call{*this, "UpdateBool"};
  return updateBool(path, value, call.log());
}

bool ClsJsonObject::UpdateNull(std::string_view path) {
  LightFrame call{*this, "UpdateNull"};
  return updateValue(path, JsonValue::null(), call.log());
}

bool ClsJsonObject::SetStringOf(std::string_view path, std::string_view value) {
  LightFrame call{*this, "SetStringOf"};
  return updateString(path, value, call.log());
}

bool ClsJsonObject::SetNumberOf(std::string_view path, std::string_view number) {
  LightFrame call{*this, "SetNumberOf"};
  return updateValue(path, numberValue(number, call.log()), call.log());
}

bool ClsJsonObject::SetIntOf(std::string_view path, int value) {
  LightFrame call{*this, "SetIntOf"};
  return updateInt(path, value, call.log());
}

bool ClsJsonObject::SetBoolOf(std::string_view path, bool value) {
  LightFrame call{*this, "SetBoolOf"};
  return updateBool(path, value, call.log());
}

bool ClsJsonObject::SetNullOf(std::string_view path) {
  LightFrame call{*this, "SetNullOf"};
  return updateValue(path, JsonValue::null(), call.log());
}

bool ClsJsonObject::UpdateNewArray(std::string_view path) {
  LightFrame call{*this, "UpdateNewArray"};
  const LockedObject object{ensureDocument()};
  JsonValue* target = valueToUpdate(object, path, JsonCreate::Array, call.log());
  if (!target) return false;
  if (target->asObject()) return call.log().fail("Path did not end at a JSON value (4)");

  // An array that is there is emptied in place, so its views stay valid.
  if (!target->asArray()) *target = JsonValue::array();
  target->asArray()->clear();
  return true;
}

bool ClsJsonObject::UpdateNewObject(std::string_view path) {
  LightFrame call{*this, "UpdateNewObject"};
  const LockedObject object{ensureDocument()};
  JsonValue* target = valueToUpdate(object, path, JsonCreate::Object, call.log());
  if (!target) return false;

  if (!target->asObject()) *target = JsonValue::object();
  return true;
}

Ref<ClsJsonObject> ClsJsonObject::FindObjectWithMember(std::string_view name) {
  LightFrame call{*this, "FindObjectWithMember"};
  const LockedObject object{ensureDocument()};
  return object ? viewOf(object->findObjectWithMember(name)) : nullptr;
}

JsonObject* ClsJsonObject::findRecord(const LockedObject& object, std::string_view arrayPath,
                                      std::string_view relativePath, std::string_view pattern,
                                      bool caseSensitive, LogBase& log) const {
  const JsonArray* records = arrayOf(object, prefixed(arrayPath), log);
  if (!records) return log.fail("Failed.");

  for (const JsonValue& element : records->elements()) {
    JsonObject* record = element.asObject();
    const auto text = record ? textOfPathFrom(*record, relativePath, log) : std::nullopt;
    if (text && wildcardMatch(*text, pattern, caseRule(caseSensitive))) return record;
  }
  return log.fail("Failed.");
}

Ref<ClsJsonObject> ClsJsonObject::FindRecord(std::string_view arrayPath, std::string_view relativePath,
                                             std::string_view pattern, bool caseSensitive) {
  LightFrame call{*this, "FindRecord"};
  const LockedObject object{ensureDocument()};
  return viewOf(findRecord(object, arrayPath, relativePath, pattern, caseSensitive, call.log()));
}

std::optional<std::string> ClsJsonObject::FindRecordString(std::string_view arrayPath,
                                                           std::string_view relativePath,
                                                           std::string_view pattern, bool caseSensitive,
                                                           std::string_view returnPath) {
  LightFrame call{*this, "FindRecordString"};
  const LockedObject object{ensureDocument()};
  JsonObject* record = findRecord(object, arrayPath, relativePath, pattern, caseSensitive, call.log());
  return record ? textOfPathFrom(*record, returnPath, call.log()) : std::nullopt;
}

}  // namespace quorvan
