#include "docmodel/json/cls_json_array.h"

#include <utility>

#include "core/utf8.h"
#include "core/wildcard.h"
#include "docmodel/json/cls_json_object.h"
#include "docmodel/json/json_parser.h"
#include "files/fs/file_sys.h"
#include "runtime/method_frame.h"

namespace quorvan {

namespace {

constexpr size_t maxPathLikeLength = 199;

}  // namespace

bool ClsJsonArray::Load(std::string_view textOrPath) {
  LightFrame call{*this, "Load"};
  if (!namesFile(textOrPath, '['))
    return loadArray(DataBuffer{asBytes(withoutUtf8Bom(textOrPath))}, call.log());
  // A file that cannot be read or is not text keeps the array as it was.
  auto bytes = FileSys::readEntireFile(textOrPath, call.log());
  if (!bytes) return false;
  call.log().logData("loadedFile", textOrPath);
  auto text = jsonTextOfFile(std::move(*bytes), call.log());
  return text && loadArray(std::move(*text), call.log());
}

bool ClsJsonArray::loadArray(DataBuffer text, LogBase& log) {
  if (text.size() <= maxPathLikeLength && !containsChar(text.text(), '[')) {
    log.logInfo("Attention: The contents of the JSON should be passed to this method, NOT the file path.");
  }

  auto array = parseJsonArray(text.text(), log, JsonValue::Storage::Borrowed);
  if (!array) return log.fail("Unable to get array at index 0.");

  startDocument(std::move(*array), std::move(text));
  return true;
}

std::optional<std::string> ClsJsonArray::Emit() {
  LightFrame call{*this, "Emit"};
  return emit(call.log());
}

bool ClsJsonArray::addAt(int index, std::optional<JsonValue> value) {
  if (!value) return false;

  const Locked<JsonArray> array{ensureDocument()};
  if (!array) return false;
  array->insert(toIndex(index), std::move(*value));
  return true;
}

bool ClsJsonArray::AddStringAt(int index, std::string_view value) {
  LightFrame call{*this, "AddStringAt"};
  return addAt(index, JsonValue::string(value));
}

bool ClsJsonArray::AddNumberAt(int index, std::string_view number) {
  LightFrame call{*this, "AddNumberAt"};
  return addAt(index, numberValue(number, call.log()));
}

bool ClsJsonArray::AddIntAt(int index, int value) {
  LightFrame call{*this, "AddIntAt"};
  return addAt(index, JsonValue::integer(value));
}

bool ClsJsonArray::AddBoolAt(int index, bool value) {
  LightFrame call{*this, "AddBoolAt"};
  return addAt(index, JsonValue::boolean(value));
}

bool ClsJsonArray::AddNullAt(int index) {
  LightFrame call{*this, "AddNullAt"};
  return addAt(index, JsonValue::null());
}

bool ClsJsonArray::AddObjectAt(int index) {
  LightFrame call{*this, "AddObjectAt"};
  return addAt(index, JsonValue::object());
}

bool ClsJsonArray::AddArrayAt(int index) {
  LightFrame call{*this, "AddArrayAt"};
  if (!addAt(index, JsonValue::array())) return call.log().fail("Cannot lock JSON value.");
  return true;
}

bool ClsJsonArray::AddObjectCopyAt(int index, ClsJsonObject& object) {
  LightFrame call{*this, "AddObjectCopyAt"};
  std::optional<JsonValue> copy = object.snapshot(call.log());
  if (!copy) return false;
  if (!addAt(index, std::move(copy))) return call.log().fail("Failed to add object at the given index.");
  return true;
}

bool ClsJsonArray::AppendArrayItems(ClsJsonArray& other) {
  LightFrame call{*this, "AppendArrayItems"};
  // The copy has room for this array's elements too, which go before its own, so that the elements are not
  // held twice while they are appended.
  const std::optional<JsonValue> copy = other.snapshot(call.log(), static_cast<size_t>(get_Size()));
  if (!copy) return false;
  const Locked<JsonArray> array{ensureDocument()};
  if (!array) return call.log().fail("Cannot lock JSON value.");
  array->appendAll(*copy->asArray());
  return true;
}

bool ClsJsonArray::DeleteAt(int index) {
  LightFrame call{*this, "DeleteAt"};
  const Locked<JsonArray> array{*this};
  return array && array->deleteAt(toIndex(index));
}

void ClsJsonArray::Clear() {
  LightFrame call{*this, "Clear"};
  if (const Locked<JsonArray> array{*this}) array->clear();
}

Ref<ClsJsonObject> ClsJsonArray::ObjectAt(int index) {
  LightFrame call{*this, "ObjectAt"};
  const Locked<JsonArray> array{*this};
  if (array) beforeViewOfChild(*array);
  const JsonValue* element = array ? std::as_const(*array).valueAt(toIndex(index)) : nullptr;
  return element ? viewOf(element->asObject()) : nullptr;
}

Ref<ClsJsonArray> ClsJsonArray::ArrayAt(int index) {
  LightFrame call{*this, "ArrayAt"};
  const Locked<JsonArray> array{*this};
  if (array) beforeViewOfChild(*array);
  const JsonValue* element = array ? std::as_const(*array).valueAt(toIndex(index)) : nullptr;
  return element ? viewOf(element->asArray()) : nullptr;
}

int ClsJsonArray::findElement(const std::function<bool(const JsonValue&)>& test) const {
  const Locked<JsonArray> array{*this};
  for (size_t i = 0; array && i < array->size(); ++i) {
    if (test(*std::as_const(*array).valueAt(i))) return static_cast<int>(i);
  }
  return -1;
}

int ClsJsonArray::FindObject(std::string_view name, std::string_view pattern, bool caseSensitive) {
  LightFrame call{*this, "FindObject"};
  return findElement([&](const JsonValue& element) {
    const auto text = element.asObject() ? element.asObject()->textOf(name) : std::nullopt;
    return text && wildcardMatch(*text, pattern, caseRule(caseSensitive));
  });
}

int ClsJsonArray::FindString(std::string_view pattern, bool caseSensitive) {
  LightFrame call{*this, "FindString"};
  return findElement([&](const JsonValue& element) {
    return wildcardMatch(element.text(), pattern, caseRule(caseSensitive));
  });
}

}  // namespace quorvan
