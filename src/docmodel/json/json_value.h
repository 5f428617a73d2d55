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
// decoded only when it is read. An object or array is owned by its value, with everything below it.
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

  // A deep copy that borrows nothing.
  JsonValue clone() const;

  Kind kind() const { return m_shape.kind; }

  JsonType type() const;

  // Each is null when the value is something else.
  JsonContainer* asContainer() const { return kind() >= Kind::Object ? m_payload.container : nullptr; }

  JsonObject* asObject() const;
  JsonArray* asArray() const;

  // A scalar as it is written, without quotes; empty for an object or array.
  std::string_view source() const { return {asContainer() ? "" : m_payload.text, m_shape.size}; }

  // A scalar with its escapes decoded, or the compact JSON of an object or array.
  std::string text() const;

private:
  friend class JsonContainer;

  union Payload {
    const char* text;
    JsonContainer* container;
  };

  struct Shape {
    size_t size : 48;
    Kind kind : 8;
    Storage storage : 8;
  };

  JsonValue(Payload payload, Shape shape) : m_payload{payload}, m_shape{shape} {}

  static JsonValue copyOfSource(Kind kind, std::string_view source);

  void release();

  void forget() {
    m_payload.text = "";
    m_shape = {};
  }

  Payload m_payload{.text = ""};
  Shape m_shape{};
};

}  // namespace quorvan
