#include "js/frame/conversions.h"

#include <cmath>

#include "js/frame/environment.h"
#include "platform/huge_pages.h"

namespace quorvan::js {
namespace {

// Most values already have the wanted type, so each conversion tries that before it coerces.
template <class Number>
bool readNumber(napi_env env, napi_value from, napi_status (*read)(napi_env, napi_value, Number*),
                Value& to) {
  Number& number = to.emplace<Number>();
  return read(env, from, &number) == napi_ok ||
         (napi_coerce_to_number(env, from, &from) == napi_ok && read(env, from, &number) == napi_ok);
}

bool readBool(napi_env env, napi_value from, Value& to) {
  bool& truth = to.emplace<bool>();
  return napi_get_value_bool(env, from, &truth) == napi_ok ||
         (napi_coerce_to_bool(env, from, &from) == napi_ok &&
          napi_get_value_bool(env, from, &truth) == napi_ok);
}

bool readDate(napi_env env, napi_value from, Value& to) {
  if (!readNumber(env, from, napi_get_value_double, to)) return false;

  constexpr double latestDateMs = 8.64e15;
  const double ms = std::get<double>(to);
  to = {};
  if (std::abs(ms) <= latestDateMs) to = UnixTime{std::chrono::seconds{static_cast<int64_t>(ms / 1000)}};
  return true;
}

std::string_view untilNul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// A string ends at its first NUL and loses a leading byte-order mark.
bool readString(napi_env env, napi_value from, Value& to) {
  constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
  constexpr size_t longestCharacter = 4;

  char start[512];
  size_t size = 0;
  const auto readStart = [&] {
    return napi_get_value_string_utf8(env, from, start, sizeof start, &size) == napi_ok;
  };
  if (!readStart() && !(napi_coerce_to_string(env, from, &from) == napi_ok && readStart())) return false;

  std::string text;
  if (size + longestCharacter < sizeof start) {
    text.assign(start, size);
  } else {
    napi_get_value_string_utf8(env, from, nullptr, 0, &size);
    platform::resizeForFilling(text, size);
    napi_get_value_string_utf8(env, from, text.data(), size + 1, &size);
  }

  text.resize(untilNul(text).size());
  if (text.starts_with(byteOrderMark)) text.erase(0, byteOrderMark.size());
  to.emplace<XString>(std::move(text));
  return true;
}

// Makes the JavaScript value for each alternative of a Value.
struct ValueMaker {
  napi_env env;
  Type::Kind kind;

  template <class Make, class... Arguments>
  napi_value make(Make create, Arguments... arguments) const {
    napi_value made = nullptr;
    if (create(env, arguments..., &made) == napi_ok) return made;

    napi_get_and_clear_last_exception(env, &made);
    return nullptr;
  }

  napi_value operator()(bool truth) const { return make(napi_get_boolean, truth); }
  napi_value operator()(int32_t number) const { return make(napi_create_int32, number); }
  napi_value operator()(uint32_t number) const {
    return make(napi_create_int32, static_cast<int32_t>(number));
  }
  napi_value operator()(int64_t number) const { return make(napi_create_int64, number); }
  napi_value operator()(double number) const { return make(napi_create_double, number); }
  napi_value operator()(const XString& text) const { return toJs(env, text); }
  napi_value operator()(const Ref<ClsBase>& object) const { return Environment::of(env).wrap(object); }

  napi_value operator()(UnixTime time) const {
    return make(napi_create_date, 1000 * static_cast<double>(time.time_since_epoch().count()));
  }

  // A copy: an external Buffer would be freed only when the event loop turns.
  napi_value operator()(const DataBuffer& bytes) const {
    void* memory = nullptr;
    const napi_value buffer = make(napi_create_buffer, bytes.size(), &memory);
    if (!buffer) return nullptr;

    platform::preferHugePages(memory, bytes.size());
    copyBytes(bytes, static_cast<uint8_t*>(memory));
    return buffer;
  }

  napi_value operator()(std::monostate) const {
    if (kind == Type::Bytes) return (*this)(DataBuffer{});
    return make(kind == Type::Void ? napi_get_undefined : napi_get_null);
  }
};

}  // namespace

bool coerce(napi_env env, napi_value from, Type::Kind kind, Value& to) {
  switch (kind) {
    case Type::Bool: return readBool(env, from, to);
    case Type::Int: return readNumber(env, from, napi_get_value_int32, to);
    case Type::Unsigned: return readNumber(env, from, napi_get_value_uint32, to);
    case Type::Int64: return readNumber(env, from, napi_get_value_int64, to);
    case Type::Double: return readNumber(env, from, napi_get_value_double, to);
    case Type::Date: return readDate(env, from, to);
    default: return readString(env, from, to);
  }
}

napi_value toJs(napi_env env, const Value& value, Type::Kind kind) {
  return std::visit(ValueMaker{env, kind}, value);
}

napi_value toJs(napi_env env, std::string_view text) {
  text = untilNul(text);
  return ValueMaker{env, Type::String}.make(napi_create_string_utf8, text.empty() ? "" : text.data(),
                                            text.size());
}

}  // namespace quorvan::js
