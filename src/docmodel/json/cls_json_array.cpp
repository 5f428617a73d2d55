#include "docmodel/json/cls_json_array.h"

#include "core/utf8.h"
#include "core/wildcard.h"
#include "docmodel/json/cls_json_object.h"
#include "docmodel/json/json_parser.h"
#include "files/fs/file_sys.h"
#include "runtime/method_frame.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"

namespace quorvan {

namespace {

constexpr size_t maxPathLikeLength = 199;

// The offset of the first byte of UTF-16 or UTF-32 text that is no part of a character: half a surrogate
// pair, a value past U+10FFFF, a unit cut short by the end.
size_t wideTextLength(ByteView bytes, int codePage) {
  const bool wide32 = codePage == codepage::kUtf32Le || codePage == codepage::kUtf32Be;
  const bool bigEndian = codePage == codepage::kUtf16Be || codePage == codepage::kUtf32Be;
  const size_t width = wide32 ? 4 : 2;
  const auto unitAt = [&](size_t at) {
    uint32_t unit = 0;
    for (size_t i = 0; i < width; ++i)
      unit |= uint32_t{bytes[at + i]} << (8 * (bigEndian ? width - 1 - i : i));
    return unit;
  };
  const auto isHigh = [](uint32_t unit) { return unit >= 0xD800 && unit < 0xDC00; };
  const auto isSurrogate = [](uint32_t unit) { return unit >= 0xD800 && unit < 0xE000; };
  size_t at = 0;
  while (at + width <= bytes.size()) {
    const uint32_t unit = unitAt(at);
    if (wide32 ? unit > 0x10FFFF || isSurrogate(unit) : isSurrogate(unit) && !isHigh(unit)) return at;
    if (!wide32 && isHigh(unit)) {
      if (at + 2 * width > bytes.size() || !isSurrogate(unitAt(at + width)) || isHigh(unitAt(at + width)))
        return at;
      at += width;
    }
    at += width;
  }
  return at;
}

// The JSON text of a file that a load names. UTF-16 and UTF-32 under their byte-order marks are converted;
// every other file goes to the parser as its bytes, less a UTF-8 mark, so that a byte that is not UTF-8 is
// refused with its offset wherever it stands.
std::optional<DataBuffer> readJsonFile(std::string_view path, LogBase& log) {
  auto bytes = FileSys::readEntireFile(path, log);
  if (!bytes) return std::nullopt;
  log.logData("loadedFile", path);

  const std::optional<int> mark = codePageOfMark(bytes->view());
  if (!mark) return bytes;
  if (*mark == codepage::kUtf8) return DataBuffer{asBytes(withoutUtf8Bom(bytes->text()))};
  auto text = wholeBytesToText(bytes->view(), *mark, log);
  if (!text) {
    log.logDataLong("offset", static_cast<int64_t>(wideTextLength(bytes->view(), *mark)));
    return std::nullopt;
  }
  return DataBuffer{asBytes(*text)};
}

}  // namespace

bool ClsJsonArray::Load(std::string_view textOrPath) {
  LightFrame call{*this, "Load"};
  if (!namesFile(textOrPath, '[')) return loadArray(DataBuffer{asBytes(textOrPath)}, call.log());
  auto text = readJsonFile(textOrPath, call.log());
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
  JsonValue copy = object.snapshot();

  LightFrame call{*this, "AddObjectCopyAt"};
  if (!addAt(index, std::move(copy))) return call.log().fail("Failed to add object at the given index.");
  return true;
}

bool ClsJsonArray::AppendArrayItems(ClsJsonArray& other) {
  const JsonValue copy = other.snapshot();

  LightFrame call{*this, "AppendArrayItems"};
  const Locked<JsonArray> array{ensureDocument()};
  if (!array) return call.log().fail("Cannot lock JSON value.");
  array->appendAll(*copy.asArray());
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
  const JsonValue* element = array ? array->valueAt(toIndex(index)) : nullptr;
  return element ? viewOf(element->asObject()) : nullptr;
}

Ref<ClsJsonArray> ClsJsonArray::ArrayAt(int index) {
  LightFrame call{*this, "ArrayAt"};
  const Locked<JsonArray> array{*this};
  const JsonValue* element = array ? array->valueAt(toIndex(index)) : nullptr;
  return element ? viewOf(element->asArray()) : nullptr;
}

int ClsJsonArray::findElement(const std::function<bool(const JsonValue&)>& test) const {
  const Locked<JsonArray> array{*this};
  for (size_t i = 0; array && i < array->size(); ++i) {
    if (test(*array->valueAt(i))) return static_cast<int>(i);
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
