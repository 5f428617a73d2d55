#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

class JsonArray;
class JsonContainer;
class JsonObject;

// The numbers are those that TypeAt and JsonTypeOf give to scripts.
enum class JsonType : int { Missing = -1, String = 1, Number, Object, Array, Boolean, Null };

std::string_view jsonTypeName(JsonType type);

// Whether the text can stand without quotes and still be one value. It need not be a number.
bool isJsonToken(std::string_view text);

// One JSON value, sixteen bytes wide. A scalar keeps its source form (escapes and digits as written) and is
// decoded only when it is read. An object or array is owned by its value, with everything below it. An object
// or array may also be kept as its source text, borrowed as a scalar is, and read into a container the first
// time that it is looked into: a document of many small containers then costs their bytes, not a container
// each.
class JsonValue {
public:
  enum class Kind : uint8_t { String, Token, Object, Array };

  // Whether a scalar has its own copy of the text or points into a source that outlives it.
  enum class Storage : uint8_t { Borrowed, Owned };

  // The empty string.
  JsonValue() = default;

  JsonValue(JsonValue&& other) noexcept : m_payload{other.m_payload}, m_shape{other.m_shape} {
    other.forget();
  }

  JsonValue& operator=(JsonValue&& other) noexcept;

  ~JsonValue() {
    if (m_shape.storage == Storage::Owned) release();
  }

  static JsonValue string(std::string_view text);
  static JsonValue integer(int64_t number);
  static JsonValue boolean(bool flag);
  static JsonValue null();
  static JsonValue object();
  static JsonValue array();

  // A bare value such as a number; nothing when isJsonToken refuses the text.
  static std::optional<JsonValue> token(std::string_view text);

  // A string or token from text that is in source form already.
  static JsonValue fromSource(Kind kind, std::string_view source, Storage storage) {
    if (storage == Storage::Owned) return copyOfSource(kind, source);
    return JsonValue{{.text = source.data()}, {source.size(), kind, storage}};
  }

  // An object or array as its source text, from its '{' or '[' to its last byte, which must outlive the
  // value; the text is read when the value is first looked into.
  static JsonValue unread(std::string_view source) {
    return JsonValue{{.text = source.data()}, {source.size(), kUnread, Storage::Borrowed}};
  }

  // The same from a copy of the text, which the value owns: how a copy keeps what its original keeps as text.
  // It is read with copies of its values, and its text goes then; as in the original, the containers of up
  // to 1 KB inside one of more are kept as (copies of) their text.
  static JsonValue unreadCopy(std::string_view source);

  // A deep copy that borrows nothing.
  JsonValue clone() const;

  // An unread object or array reads as the kind it will be.
  Kind kind() const {
    if (m_shape.kind != kUnread) return m_shape.kind;
    return *unreadText() == '{' ? Kind::Object : Kind::Array;
  }

  JsonType type() const;

  // Each is null when the value is something else. An unread container is read here.
  JsonContainer* asContainer() const {
    if (m_shape.kind == kUnread) read();
    return heldContainer();
  }

  JsonObject* asObject() const;
  JsonArray* asArray() const;

  // A scalar as it is written, without quotes; empty for an object or array.
  std::string_view source() const {
    if (m_shape.kind >= Kind::Object) return {};
    return {m_payload.text, m_shape.size};
  }

  // The text of an object or array that has not been read yet; empty for any other value.
  std::string_view unreadSource() const {
    if (m_shape.kind != kUnread) return {};
    return {unreadText(), m_shape.size};
  }

  // A scalar with its escapes decoded, or the compact JSON of an object or array.
  std::string text() const;

private:
  friend class JsonContainer;

  union Payload {
    const char* text;
    JsonContainer* container;
    char bytes[sizeof(const char*)];
  };

  struct Shape {
    size_t size : 48;
    Kind kind : 8;
    Storage storage : 8;
  };

  // The shape's own kinds: those of Kind, and a container not read yet.
  static constexpr Kind kUnread = static_cast<Kind>(4);

  JsonValue(Payload payload, Shape shape) : m_payload{payload}, m_shape{shape} {}

  // An owned unread text as short as a pointer, such as a thread of one message, is held in its place.
  bool holdsTextInPlace() const {
    return m_shape.kind == kUnread && m_shape.storage == Storage::Owned && m_shape.size <= sizeof(Payload);
  }

  const char* unreadText() const { return holdsTextInPlace() ? m_payload.bytes : m_payload.text; }

  // The container that the value holds, without reading an unread one.
  JsonContainer* heldContainer() const {
    const Kind held = m_shape.kind;
    return held == Kind::Object || held == Kind::Array ? m_payload.container : nullptr;
  }

  // Reads an unread container's text into the container that it stands for, in place.
  void read() const;

  static JsonValue copyOfSource(Kind kind, std::string_view source);

  void release();

  void forget() {
    m_payload.text = "";
    m_shape = {};
  }

  // Reading an unread container changes what a value holds, not what it is.
  mutable Payload m_payload{.text = ""};
  mutable Shape m_shape{};
};

}  // namespace quorvan
