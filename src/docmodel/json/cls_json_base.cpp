#include "docmodel/json/cls_json_base.h"

#include <utility>

#include "core/ascii.h"
#include "core/numbers.h"
#include "core/utf8.h"
#include "docmodel/json/cls_json_array.h"
#include "docmodel/json/cls_json_object.h"
#include "files/fs/file_sys.h"
#include "runtime/method_frame.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"

namespace quorvan {

namespace {

constexpr size_t maxFileNameLength = 511;

// About what a loaded document takes for each byte of its text.
constexpr size_t memoryPerSourceByte = 4;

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

}  // namespace

ClsJsonBase::~ClsJsonBase() {
  detach();
}

void ClsJsonBase::attach(Ref<JsonDoc> doc, JsonContainer& container) {
  detach();
  container.pin();
  m_container = &container;
  m_doc = std::move(doc);
}

void ClsJsonBase::detach() {
  const Ref<JsonDoc> doc = std::move(m_doc);
  if (!doc) return;

  CritSecExitor lock{*doc};
  std::exchange(m_container, nullptr)->unpin();
}

const ClsJsonBase& ClsJsonBase::ensureDocument() {
  CritSecExitor lock{*this};
  if (!m_doc) startDocument(m_isObject ? JsonValue::object() : JsonValue::array(), {});
  return *this;
}

void ClsJsonBase::startDocument(JsonValue value, DataBuffer source) {
  JsonContainer& container = *value.asContainer();
  m_loadedSize = source.size();

  auto doc = makeRef<JsonDoc>();
  doc->source = std::move(source);
  if (m_isObject) {
    doc->root = std::move(value);
  } else {
    doc->root = JsonValue::object();
    doc->root.asObject()->append("array", std::move(value));
  }
  attach(std::move(doc), container);
}

bool ClsJsonBase::startDocumentAsCopyOf(const ClsJsonBase& original) {
  JsonValue copy;
  size_t loadedSize = 0;
  {
    const Locked<JsonContainer> container{original};
    if (!container) return false;
    copy = container->clone();
    loadedSize = original.m_loadedSize;
  }
  startDocument(std::move(copy), {});
  m_loadedSize = loadedSize;
  return true;
}

void ClsJsonBase::replaceContent(JsonValue value, DataBuffer source) {
  m_container->clear();
  m_container->appendAll(*value.asContainer());
  if (isBelowRoot()) return;

  m_loadedSize = source.size();
  m_doc->source = std::move(source);
}

bool ClsJsonBase::isBelowRoot() const {
  return m_doc && m_container != m_doc->root.asContainer();
}

Ref<ClsJsonObject> ClsJsonBase::viewOf(JsonObject* object) const {
  if (!object) return nullptr;

  auto view = makeRef<ClsJsonObject>();
  view->attach(m_doc, *object);
  return view;
}

Ref<ClsJsonArray> ClsJsonBase::viewOf(JsonArray* array) const {
  if (!array) return nullptr;

  auto view = makeRef<ClsJsonArray>();
  view->attach(m_doc, *array);

  // An object passes its form of output on to its arrays; an array does not.
  if (m_isObject) {
    view->put_EmitCompact(m_emitCompact);
    view->put_EmitCrLf(m_emitCrLf);
  }
  return view;
}

size_t ClsJsonBase::getMemoryUsage() const {
  return m_loadedSize * memoryPerSourceByte;
}

JsonEmitParams ClsJsonBase::emitParams() const {
  return {.compact = m_emitCompact, .crlf = m_emitCrLf, .expectedSize = m_loadedSize};
}

int ClsJsonBase::get_Size() const {
  const Locked<JsonContainer> container{*this};
  return container ? static_cast<int>(container->size()) : 0;
}

std::optional<JsonValue> ClsJsonBase::snapshot(LogBase& log, size_t room) const {
  const Locked<JsonContainer> container{*this};
  if (container) return container->clone(room);
  if (m_doc) {
    return log.fail(m_isObject ? "The JSON object to copy has been removed from its document."
                               : "The JSON array to copy has been removed from its document.");
  }
  return m_isObject ? JsonValue::object() : JsonValue::array();
}

std::optional<std::string> ClsJsonBase::emit(LogBase& log) {
  return emit(emitParams(), log);
}

std::optional<std::string> ClsJsonBase::emit(const JsonEmitParams& params, LogBase& log) {
  const Locked<JsonContainer> container{ensureDocument()};
  if (container) return emitJson(*container, params);

  if (m_isObject) log.logError("Internal Error: Failed to lock JSON object.");
  return std::nullopt;
}

std::optional<std::string> ClsJsonBase::textAt(int index) const {
  const Locked<JsonContainer> container{*this};
  const JsonValue* value = container ? std::as_const(*container).valueAt(toIndex(index)) : nullptr;
  if (!value) return std::nullopt;
  return value->text();
}

int ClsJsonBase::asInt(const std::optional<std::string>& text) {
  return text ? parseDecimalInt(*text) : 0;
}

bool ClsJsonBase::readsAs(const std::optional<std::string>& text, std::string_view word) {
  return text && equalsIgnoreCase(*text, word);
}

std::optional<JsonValue> ClsJsonBase::numberValue(std::string_view number, LogBase& log) {
  auto value = JsonValue::token(number);
  if (!value) return log.fail("The text cannot be a JSON number.", "number", number);
  return value;
}

std::optional<DataBuffer> ClsJsonBase::jsonTextOfFile(DataBuffer bytes, LogBase& log) {
  const std::optional<int> mark = codePageOfMark(bytes.view());
  if (!mark) return bytes;
  if (*mark == codepage::kUtf8) return DataBuffer{asBytes(withoutUtf8Bom(bytes.text()))};
  auto text = wholeBytesToText(bytes.view(), *mark, log);
  if (!text) {
    log.logDataLong("offset", static_cast<int64_t>(wideTextLength(bytes.view(), *mark)));
    return std::nullopt;
  }
  return DataBuffer{asBytes(*text)};
}

bool ClsJsonBase::namesFile(std::string_view text, char bracket) {
  return text.size() <= maxFileNameLength && !containsChar(text, bracket) &&
         FileSys::getStatus(text).has_value();
}

std::optional<std::string> ClsJsonBase::StringAt(int index) {
  LightFrame call{*this, "StringAt"};
  return textAt(index);
}

int ClsJsonBase::IntAt(int index) {
  LightFrame call{*this, "IntAt"};
  return asInt(textAt(index));
}

bool ClsJsonBase::BoolAt(int index) {
  LightFrame call{*this, "BoolAt"};
  return readsAs(textAt(index), "true");
}

bool ClsJsonBase::IsNullAt(int index) {
  LightFrame call{*this, "IsNullAt"};
  return readsAs(textAt(index), "null");
}

int ClsJsonBase::TypeAt(int index) {
  LightFrame call{*this, "TypeAt"};
  const Locked<JsonContainer> container{*this};
  if (!container && m_isObject) return 0;

  const JsonValue* value = container ? std::as_const(*container).valueAt(toIndex(index)) : nullptr;
  return static_cast<int>(value ? value->type() : JsonType::Missing);
}

bool ClsJsonBase::setAt(int index, std::optional<JsonValue> value) {
  if (!value) return false;

  const Locked<JsonContainer> container{ensureDocument()};
  JsonValue* target = container ? container->valueAt(toIndex(index)) : nullptr;

  // An object in an array is never overwritten.
  if (!target || (!m_isObject && target->asObject())) return false;
  *target = std::move(*value);
  return true;
}

bool ClsJsonBase::SetStringAt(int index, std::string_view value) {
  LightFrame call{*this, "SetStringAt"};
  return setAt(index, JsonValue::string(value));
}

bool ClsJsonBase::SetNumberAt(int index, std::string_view number) {
  LightFrame call{*this, "SetNumberAt"};
  return setAt(index, numberValue(number, call.log()));
}

bool ClsJsonBase::SetIntAt(int index, int value) {
  LightFrame call{*this, "SetIntAt"};
  return setAt(index, JsonValue::integer(value));
}

bool ClsJsonBase::SetBoolAt(int index, bool value) {
  LightFrame call{*this, "SetBoolAt"};
  return setAt(index, JsonValue::boolean(value));
}

bool ClsJsonBase::SetNullAt(int index) {
  LightFrame call{*this, "SetNullAt"};
  return setAt(index, JsonValue::null());
}

bool ClsJsonBase::Swap(int first, int second) {
  LightFrame call{*this, "Swap"};
  const Locked<JsonContainer> container{*this};
  return container && ((first == second && first >= 0) || container->swap(toIndex(first), toIndex(second)));
}

}  // namespace quorvan
