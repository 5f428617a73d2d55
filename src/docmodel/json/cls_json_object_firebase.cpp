// Keeps a ClsJsonObject in step with the "put" and "patch" events of a Firebase database.

#include "docmodel/json/cls_json_object.h"
#include "docmodel/json/json_parser.h"
#include "docmodel/text_scanner.h"
#include "runtime/method_frame.h"

namespace quorvan {

namespace {

constexpr char firebaseDelimiter = '/';

bool isRootPath(std::string_view path) {
  path = trimmed(path);
  return path.empty() || path == "/";
}

// RFC 8259, section 6.
bool isJsonNumber(std::string_view text) {
  TextScanner in{text};
  const auto skipDigits = [&] { return !in.take(leadingRun(in.rest(), isDigit).size()).empty(); };

  in.skip('-');
  if (!in.skip('0') && !skipDigits()) return false;
  if (in.skip('.') && !skipDigits()) return false;
  if (!in.skip('e') && !in.skip('E')) return in.atEnd();

  if (!in.skip('+')) in.skip('-');
  return skipDigits() && in.atEnd();
}

// What stands between quotes is kept as written, unless it could not stand there.
JsonValue quotedString(std::string_view content) {
  for (size_t i = 0; i < content.size(); ++i) {
    const bool breaksOut = content[i] == '\\' ? ++i == content.size() : content[i] == '"';
    if (breaksOut || static_cast<uint8_t>(content[i]) < ' ') return JsonValue::string(content);
  }
  return JsonValue::fromSource(JsonValue::Kind::String, content, JsonValue::Storage::Owned);
}

// A text that is no JSON value is a string.
std::optional<JsonValue> guessValue(std::string_view text, LogBase& log) {
  text = trimmed(text);

  if (text.starts_with('{')) return parseJsonObject(text, log);
  if (text.starts_with('[') && text.ends_with(']')) return parseJsonArray(text, log);
  if (text.starts_with('"') && text.rfind('"') > 0) return quotedString(text.substr(1, text.rfind('"') - 1));
  if (text == "true" || text == "false" || text == "null" || isJsonNumber(text))
    return JsonValue::token(text);
  return JsonValue::string(text);
}

// Each member replaces its namesake whole; nested objects are not merged.
void applyPatch(JsonObject& patch, JsonObject& target, LogBase& log) {
  if (log.isVerbose()) log.logDataLong("numPatchMembers", static_cast<int64_t>(patch.size()));

  for (size_t i = 0; i < patch.size(); ++i) {
    const std::string name = patch.nameAt(i).text();
    JsonValue& value = *patch.valueAt(i);

    if (log.isVerbose()) {
      LogContextExitor context{log, "patchMember"};
      log.logData("patchMemberType", jsonTypeName(value.type()));
      log.logData("patchMemberName", name);
      log.logInfo(target.find(name) ? "patch member already exists, replacing member..."
                                    : "patch member does not yet exist, adding new member...");
    }
    target.set(name, std::move(value));
  }
}

}  // namespace

JsonPathOptions ClsJsonObject::firebaseOptions(JsonCreate create) const {
  return {firebaseDelimiter, pathOptions().indexes, create};
}

bool ClsJsonObject::firebasePut(std::string_view path, JsonValue value, LogBase& log) {
  LogContextExitor context{log, "firebasePut"};
  if (log.isVerbose()) {
    log.logData("path", path);
    log.logData("dataType", jsonTypeName(value.type()));
  }

  if (isRootPath(path)) {
    if (log.isVerbose()) log.logInfo("Simple load...");
    return loadJson(value.text(), log);
  }

  const LockedObject object{ensureDocument()};
  if (!object) return false;
  const auto place = navigatePath(*object, trimmed(path), firebaseOptions(JsonCreate::String), log);
  const bool isMember = place && place->container->isObject();

  if (value.type() == JsonType::Null) {
    if (isMember && log.isVerbose()) log.logDataLong("removingMemberAt", static_cast<int64_t>(place->index));
    if (isMember) place->container->deleteAt(place->index);
    return true;
  }

  if (!place) return log.fail("Failed to navigate to path.");
  if (!isMember && place->value().asObject()) return log.fail("Path did not end at a JSON value (6)");
  place->value() = std::move(value);
  return true;
}

bool ClsJsonObject::firebasePatch(std::string_view path, std::string_view json, LogBase& log) {
  LogContextExitor context{log, "firebasePatch"};
  json = trimmed(json);
  if (json.empty()) return log.fail("Patch data is empty.");
  if (!json.starts_with('{')) return log.fail("Expected JSON data for patch.", "patchData", json);

  const auto patch = parseJsonObject(json, log);
  if (!patch) return log.fail("JSON parse error in patch data.", "patchData", json);

  const LockedObject object{ensureDocument()};
  if (!object) return false;

  JsonObject* target = &*object;
  if (!isRootPath(path)) {
    const auto place = navigatePath(*object, path, firebaseOptions(JsonCreate::Object), log);
    if (!place) return log.fail("Failed to navigate to path.");
    target = place->value().asObject();
  }
  if (!target) return log.fail("Path did not end at a JSON object.");

  applyPatch(*patch->asObject(), *target, log);
  return true;
}

bool ClsJsonObject::applyFirebaseEvent(std::string_view name, std::string_view data, LogBase& log) {
  const auto event = parseJsonObject(data, log);
  if (!event) return false;

  const std::string path = event->asObject()->textOf("path").value_or("");
  JsonValue* value = event->asObject()->find("data");
  if (!value) return log.fail("No data member found in event.");

  if (equalsIgnoreCase(name, "put")) return firebasePut(path, std::move(*value), log);
  if (equalsIgnoreCase(name, "patch")) return firebasePatch(path, value->text(), log);
  log.logData("badEventName", name);
  return false;
}

bool ClsJsonObject::FirebaseApplyEvent(std::string_view name, std::string_view data) {
  LightFrame call{*this, "FirebaseApplyEvent"};
  LogBase& log = call.log();
  if (log.isVerbose()) {
    log.logData("name", name);
    log.logData("data", data);
  }

  if (name == "rules_debug" || name == "keep-alive") {
    log.logInfo("Nothing to do");
    log.logData("eventName", name);
    return true;
  }
  return call.finish(applyFirebaseEvent(trimmed(name), data, log));
}

bool ClsJsonObject::FirebasePut(std::string_view path, std::string_view value) {
  LightFrame call{*this, "FirebasePut"};
  auto parsed = guessValue(value, call.log());
  if (!parsed) return call.log().fail("Parsing errors in JSON.");
  return firebasePut(prefixed(path), std::move(*parsed), call.log());
}

bool ClsJsonObject::FirebasePatch(std::string_view path, std::string_view json) {
  LightFrame call{*this, "FirebasePatch"};
  return firebasePatch(prefixed(path), json, call.log());
}

}  // namespace quorvan
