// The members of a ClsJsonObject by index and by name.

#include <utility>

#include "docmodel/json/cls_json_array.h"
#include "docmodel/json/cls_json_object.h"
#include "runtime/method_frame.h"

namespace quorvan {

namespace {

constexpr std::string_view objectIsGone = "Failed to lock JSON object.";

}  // namespace

bool ClsJsonObject::addAt(int index, std::string_view name, std::optional<JsonValue> value) {
  if (!value) return false;

  const LockedObject object{ensureDocument()};
  if (!object) return false;
  object->insert(toIndex(index), name, std::move(*value));
  return true;
}

bool ClsJsonObject::deleteMember(std::string_view name) {
  const LockedObject object{*this};
  const auto index = object ? object->indexOf(name) : std::nullopt;
  return index && object->deleteAt(*index);
}

const JsonValue* ClsJsonObject::valueAtOrLast(const LockedObject& object, int index) {
  if (!object) return nullptr;
  return std::as_const(*object).valueAt(index < 0 ? object->size() - 1 : toIndex(index));
}

bool ClsJsonObject::AddStringAt(int index, std::string_view name, std::string_view value) {
  LightFrame call{*this, "AddStringAt"};
  return addAt(index, name, JsonValue::string(value));
}

bool ClsJsonObject::AddNumberAt(int index, std::string_view name, std::string_view number) {
  LightFrame call{*this, "AddNumberAt"};
  return addAt(index, name, numberValue(number, call.log()));
}

bool ClsJsonObject::AddIntAt(int index, std::string_view name, int value) {
  LightFrame call{*this, "AddIntAt"};
  return addAt(index, name, JsonValue::integer(value));
}

bool ClsJsonObject::AddBoolAt(int index, std::string_view name, bool value) {
  LightFrame call{*this, "AddBoolAt"};
  return addAt(index, name, JsonValue::boolean(value));
}

bool ClsJsonObject::AddNullAt(int index, std::string_view name) {
  LightFrame call{*this, "AddNullAt"};
  return addAt(index, name, JsonValue::null());
}

bool ClsJsonObject::AddArrayAt(int index, std::string_view name) {
  LightFrame call{*this, "AddArrayAt"};
  return addAt(index, name, JsonValue::array());
}

bool ClsJsonObject::AddObjectAt(int index, std::string_view name) {
  LightFrame call{*this, "AddObjectAt"};
  if (!addAt(index, name, JsonValue::object())) return call.log().fail(objectIsGone);
  return true;
}

bool ClsJsonObject::AddObjectCopyAt(int index, std::string_view name, ClsJsonObject& object) {
  LightFrame call{*this, "AddObjectCopyAt"};
  return addAt(index, name, object.snapshot(call.log()));
}

bool ClsJsonObject::AddArrayCopyAt(int index, std::string_view name, ClsJsonArray& array) {
  LightFrame call{*this, "AddArrayCopyAt"};
  return addAt(index, name, array.snapshot(call.log()));
}

bool ClsJsonObject::AppendString(std::string_view name, std::string_view value) {
  LightFrame call{*this, "AppendString"};
  return appendValue(name, JsonValue::string(value));
}

bool ClsJsonObject::AppendInt(std::string_view name, int value) {
  LightFrame call{*this, "AppendInt"};
  return appendValue(name, JsonValue::integer(value));
}

bool ClsJsonObject::AppendBool(std::string_view name, bool value) {
  LightFrame call{*this, "AppendBool"};
  return appendValue(name, JsonValue::boolean(value));
}

bool ClsJsonObject::AppendObjectCopy(std::string_view name, ClsJsonObject& object) {
  LightFrame call{*this, "AppendObjectCopy"};
  return appendValue(name, object.snapshot(call.log()));
}

bool ClsJsonObject::AppendArrayCopy(std::string_view name, ClsJsonArray& array) {
  LightFrame call{*this, "AppendArrayCopy"};
  return appendValue(name, array.snapshot(call.log()));
}

Ref<ClsJsonObject> ClsJsonObject::AppendObject(std::string_view name) {
  LightFrame call{*this, "AppendObject"};
  const LockedObject object{ensureDocument()};
  if (!object) return call.log().fail(objectIsGone);
  return viewOf(object->append(name, JsonValue::object()).asObject());
}

Ref<ClsJsonArray> ClsJsonObject::AppendArray(std::string_view name) {
  LightFrame call{*this, "AppendArray"};
  const LockedObject object{ensureDocument()};
  return object ? viewOf(object->append(name, JsonValue::array()).asArray()) : nullptr;
}

std::optional<std::string> ClsJsonObject::NameAt(int index) {
  LightFrame call{*this, "NameAt"};
  const LockedObject object{*this};
  if (!object || toIndex(index) >= object->size()) return std::nullopt;
  return object->nameAt(toIndex(index)).text();
}

Ref<ClsJsonObject> ClsJsonObject::ObjectAt(int index) {
  LightFrame call{*this, "ObjectAt"};
  const LockedObject object{*this};
  if (object) beforeViewOfChild(*object);
  const JsonValue* value = valueAtOrLast(object, index);
  return value ? viewOf(value->asObject()) : nullptr;
}

Ref<ClsJsonArray> ClsJsonObject::ArrayAt(int index) {
  LightFrame call{*this, "ArrayAt"};
  const LockedObject object{*this};
  if (object) beforeViewOfChild(*object);
  const JsonValue* value = valueAtOrLast(object, index);
  return value ? viewOf(value->asArray()) : nullptr;
}

int ClsJsonObject::IndexOf(std::string_view name) {
  LightFrame call{*this, "IndexOf"};
  const LockedObject object{*this};
  const auto index = object ? object->indexOf(name) : std::nullopt;
  return index ? static_cast<int>(*index) : -1;
}

bool ClsJsonObject::Delete(std::string_view name) {
  LightFrame call{*this, "Delete"};
  return deleteMember(name);
}

bool ClsJsonObject::DeleteAt(int index) {
  LightFrame call{*this, "DeleteAt"};
  const LockedObject object{*this};
  if (!object) return false;

  // An index without a member is no failure.
  object->deleteAt(toIndex(index));
  return true;
}

bool ClsJsonObject::Rename(std::string_view oldName, std::string_view newName) {
  LightFrame call{*this, "Rename"};
  const LockedObject object{*this};
  const auto index = object ? object->indexOf(oldName) : std::nullopt;
  return index && object->renameAt(*index, newName);
}

bool ClsJsonObject::RenameAt(int index, std::string_view name) {
  LightFrame call{*this, "RenameAt"};
  const LockedObject object{*this};
  return object && object->renameAt(toIndex(index), name);
}

bool ClsJsonObject::MoveMember(int from, int to) {
  LightFrame call{*this, "MoveMember"};
  const LockedObject object{*this};
  return object && object->move(toIndex(from), to < 0 ? object->size() - 1 : toIndex(to));
}

}  // namespace quorvan
