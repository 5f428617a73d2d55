// A Node-API module with nothing around its methods: each does the work of one of ours, so that
// bench/binding.bench.js can show what our frame adds to a call. It is built for the bench only.

#define NAPI_VERSION 8
#include <node_api.h>

#include <iterator>
#include <string>
#include <string_view>

namespace {

// A text, as a StringBuilder, with the one string of a StringArray and the result of a Task beside it.
struct Bare {
  std::string text;
  std::string string = "abc";
  int result = 0;
};

Bare& receiver(napi_env env, napi_callback_info info, size_t count = 0, napi_value* arguments = nullptr) {
  napi_value self = nullptr;
  void* bare = nullptr;
  napi_get_cb_info(env, info, &count, arguments, &self, nullptr);
  napi_unwrap(env, self, &bare);
  return *static_cast<Bare*>(bare);
}

// Whether a string that the engine wrote with U+FFFD holds a surrogate that none pairs.
bool holdsLoneSurrogate(napi_env env, napi_value text) {
  char16_t units[256];
  size_t count = 0;
  napi_get_value_string_utf16(env, text, units, std::size(units), &count);
  for (size_t i = 0; i < count; ++i) {
    if (units[i] < 0xD800 || units[i] > 0xDFFF) continue;
    if (units[i] > 0xDBFF || i + 1 == count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return true;
    ++i;
  }
  return false;
}

// StringBuilder.Append: a string read into a buffer on the stack, refused if it is not whole, then appended.
napi_value append(napi_env env, napi_callback_info info) {
  napi_value text = nullptr;
  Bare& bare = receiver(env, info, 1, &text);
  char buffer[512];
  size_t size = 0;
  napi_get_value_string_utf8(env, text, buffer, sizeof buffer, &size);
  if (std::string_view{buffer, size}.find("\xEF\xBF\xBD") != std::string_view::npos &&
      holdsLoneSurrogate(env, text)) {
    napi_throw_type_error(env, nullptr, "not a whole string");
    return nullptr;
  }
  bare.text.append(buffer, size);
  napi_value result = nullptr;
  napi_get_boolean(env, true, &result);
  return result;
}

// StringBuilder.Clear, which lets go of the memory.
napi_value clear(napi_env env, napi_callback_info info) {
  std::string().swap(receiver(env, info).text);
  return nullptr;
}

// StringArray.GetStringLen: a question about the object, with a number for argument.
napi_value getStringLen(napi_env env, napi_callback_info info) {
  napi_value index = nullptr;
  Bare& bare = receiver(env, info, 1, &index);
  int32_t i = 0;
  napi_get_value_int32(env, index, &i);
  napi_value result = nullptr;
  napi_create_int32(env, i == 0 ? static_cast<int32_t>(bare.string.size()) : 0, &result);
  return result;
}

// Task.GetResultInt.
napi_value getResultInt(napi_env env, napi_callback_info info) {
  napi_value result = nullptr;
  napi_create_double(env, receiver(env, info).result, &result);
  return result;
}

// StringBuilder.Length.
napi_value length(napi_env env, napi_callback_info info) {
  napi_value result = nullptr;
  napi_create_int64(env, static_cast<int64_t>(receiver(env, info).text.size()), &result);
  return result;
}

napi_value construct(napi_env env, napi_callback_info info) {
  napi_value self = nullptr;
  napi_get_cb_info(env, info, nullptr, nullptr, &self, nullptr);
  const auto finalize = [](napi_env, void* bare, void*) { delete static_cast<Bare*>(bare); };
  napi_wrap(env, self, new Bare, finalize, nullptr, nullptr);
  return self;
}

}  // namespace

extern "C" [[gnu::visibility("default")]] napi_value napi_register_module_v1(napi_env env,
                                                                             napi_value exports) {
  const napi_property_descriptor members[] = {
      {.utf8name = "Append", .method = append, .attributes = napi_default_jsproperty},
      {.utf8name = "Clear", .method = clear, .attributes = napi_default_jsproperty},
      {.utf8name = "GetStringLen", .method = getStringLen, .attributes = napi_default_jsproperty},
      {.utf8name = "GetResultInt", .method = getResultInt, .attributes = napi_default_jsproperty},
      {.utf8name = "Length", .getter = length, .attributes = napi_enumerable},
  };
  napi_value bare = nullptr;
  napi_define_class(env, "Bare", NAPI_AUTO_LENGTH, construct, nullptr, std::size(members), members, &bare);
  napi_set_named_property(env, exports, "Bare", bare);
  return exports;
}
