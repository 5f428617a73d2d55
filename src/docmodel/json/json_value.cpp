#include "docmodel/json/json_value.h"

#include <algorithm>
#include <utility>

#include "core/json_escape.h"
#include "core/utf8.h"
#include "docmodel/json/json_container.h"
#include "docmodel/json/json_emitter.h"
#include "docmodel/json/json_parser.h"

namespace quorvan {

namespace {

// Half a surrogate pair has no UTF-8 form, so it reads as U+FFFD.
std::string decode(std::string_view source) {
  constexpr char surrogateLead = '\xED';
  std::string text = jsonUnescape(source);

  for (size_t at = text.find(surrogateLead); at != std::string::npos; at = text.find(surrogateLead, at + 1)) {
    size_t end = at;
    if (isSurrogate(decodeUtf8Char(text, end).value_or(0)))
      encodeUtf8CodePoint(replacementCharacter, &text[at]);
  }
  return text;
}

}  // namespace

std::string_view jsonTypeName(JsonType type) {
  constexpr std::string_view names[] = {"string", "number", "object", "array", "bool", "null"};
  return type == JsonType::Missing ? "unknown" : names[static_cast<int>(type) - 1];
}

bool isJsonToken(std::string_view text) {
  constexpr std::string_view structural = "\"\\,:[]{}";
  return !text.empty() && std::ranges::none_of(text, [&](char c) {
    return static_cast<uint8_t>(c) <= ' ' || structural.find(c) != std::string_view::npos;
  });
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  // The old value dies last, for the new one may lie inside it.
  JsonValue moved{std::move(other)};
  std::swap(m_payload, moved.m_payload);
  std::swap(m_shape, moved.m_shape);
  return *this;
}

JsonValue JsonValue::string(std::string_view text) {
  return copyOfSource(Kind::String, jsonEscape(text));
}

JsonValue JsonValue::integer(int64_t number) {
  return copyOfSource(Kind::Token, std::to_string(number));
}

JsonValue JsonValue::boolean(bool flag) {
  return fromSource(Kind::Token, flag ? "true" : "false", Storage::Borrowed);
}

JsonValue JsonValue::null() {
  return fromSource(Kind::Token, "null", Storage::Borrowed);
}

JsonValue JsonValue::object() {
  return JsonValue{{.container = new JsonObject}, {0, Kind::Object, Storage::Owned}};
}

JsonValue JsonValue::array() {
  return JsonValue{{.container = new JsonArray}, {0, Kind::Array, Storage::Owned}};
}

std::optional<JsonValue> JsonValue::token(std::string_view text) {
  if (!isJsonToken(text)) return std::nullopt;
  return copyOfSource(Kind::Token, text);
}

JsonValue JsonValue::copyOfSource(Kind kind, std::string_view source) {
  char* copy = new char[source.size()];
  std::ranges::copy(source, copy);
  return JsonValue{{.text = copy}, {source.size(), kind, Storage::Owned}};
}

JsonValue JsonValue::unreadCopy(std::string_view source) {
  const Shape shape{source.size(), kUnread, Storage::Owned};
  if (source.size() <= sizeof(Payload)) {
    Payload inPlace{.bytes = {}};
    std::ranges::copy(source, inPlace.bytes);
    return JsonValue{inPlace, shape};
  }
  char* text = new char[source.size()];
  std::ranges::copy(source, text);
  return JsonValue{{.text = text}, shape};
}

JsonValue JsonValue::clone() const {
  // What is kept as text is copied as text, without reading it.
  if (const std::string_view unread = unreadSource(); !unread.empty()) return unreadCopy(unread);
  if (const JsonContainer* container = heldContainer()) return container->clone();
  return copyOfSource(kind(), source());
}

JsonType JsonValue::type() const {
  if (kind() == Kind::Object) return JsonType::Object;
  if (kind() == Kind::Array) return JsonType::Array;
  if (kind() == Kind::String) return JsonType::String;

  if (source() == "true" || source() == "false") return JsonType::Boolean;
  return source() == "null" ? JsonType::Null : JsonType::Number;
}

JsonObject* JsonValue::asObject() const {
  return kind() == Kind::Object ? static_cast<JsonObject*>(asContainer()) : nullptr;
}

JsonArray* JsonValue::asArray() const {
  return kind() == Kind::Array ? static_cast<JsonArray*>(asContainer()) : nullptr;
}

void JsonValue::read() const {
  const std::string_view source = unreadSource();
  const bool ownsText = m_shape.storage == Storage::Owned;
  JsonValue container = readUnreadContainer(source, m_shape.storage);
  if (ownsText && !holdsTextInPlace()) delete[] m_payload.text;
  m_payload = container.m_payload;
  m_shape = container.m_shape;
  container.forget();
  if (ownsText) return;
  // A small array may go back to its text while it stays as it was read (JsonContainer::beforeViewOfChild);
  // the value keeps the text's length.
  if (m_shape.kind == Kind::Array && source.size() <= JsonReadAside::kMaxBytes) {
    m_payload.container->m_extra.readFrom = source.data();
    m_shape.size = source.size();
  }
}

std::string JsonValue::text() const {
  // An unread container's text is in the compact form already (see the emitter), and stays unread.
  if (m_shape.kind == kUnread) return std::string{unreadSource()};
  if (const JsonContainer* container = asContainer()) return emitJson(*container);
  return decode(source());
}

void JsonValue::release() {
  if (JsonContainer* container = heldContainer()) {
    JsonContainer::discard(container);
  } else if (!holdsTextInPlace()) {
    delete[] m_payload.text;
  }
}

}  // namespace quorvan
