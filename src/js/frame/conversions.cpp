#include "js/frame/conversions.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/utf8.h"
#include "js/frame/environment.h"
#include "platform/huge_pages.h"
#include "platform/process_symbol.h"

namespace quorvan::js {
namespace {

// Whether a string that JavaScript reads as a number holds one: a blank one reads as 0, and so does a
// literal of 0, which has a digit.
bool holdsDigit(napi_env env, napi_value text) {
  size_t size = 0;
  std::string bytes;
  if (napi_get_value_string_utf8(env, text, nullptr, 0, &size) != napi_ok) return false;
  platform::resizeForFilling(bytes, size);
  napi_get_value_string_utf8(env, text, bytes.data(), size + 1, &size);
  return std::ranges::any_of(std::string_view{bytes.data(), size}, isDigit);
}

// A boolean, or a string that is a number, as a number. False, with no exception pending, for any other
// value: JavaScript would make 0 or NaN of it, and the method would act on a number it was never given.
bool asNumber(napi_env env, napi_value& value) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok || (type != napi_boolean && type != napi_string))
    return false;

  const napi_value given = value;
  double number = 0;
  if (napi_coerce_to_number(env, given, &value) != napi_ok) return false;
  if (type == napi_boolean) return true;
  return napi_get_value_double(env, value, &number) == napi_ok && !std::isnan(number) &&
         (number != 0 || holdsDigit(env, given));
}

// An integer parameter takes a whole number that its bits can hold, fractions cut toward zero. One of 32 bits
// takes the signed and the unsigned range alike, as the same bits, so that an unsigned result, which comes
// out signed, goes back in. JavaScript would wrap what lies beyond, and make 0 of NaN and the infinities:
// the method would then act on an element or a size it was never given.
constexpr double lowest32 = -2147483648.0;
constexpr double beyond32 = 4294967296.0;
constexpr double lowest64 = -9223372036854775808.0;
constexpr double beyond64 = 9223372036854775808.0;

bool takeNumber(double number, Type::Kind kind, Value& to) {
  switch (kind) {
    case Type::Int:
    case Type::Unsigned: {
      if (!(number >= lowest32 && number < beyond32)) return false;
      const auto bits = static_cast<uint32_t>(static_cast<int64_t>(number));
      if (kind == Type::Int) {
        to.emplace<int32_t>(static_cast<int32_t>(bits));
      } else {
        to.emplace<uint32_t>(bits);
      }
      return true;
    }
    case Type::Int64:
      if (!(number >= lowest64 && number < beyond64)) return false;
      to.emplace<int64_t>(static_cast<int64_t>(number));
      return true;
    default: to.emplace<double>(number); return true;
  }
}

// Most values already are numbers, so that is tried before anything else.
bool readNumber(napi_env env, napi_value from, Type::Kind kind, Value& to) {
  double number = 0;
  if (napi_get_value_double(env, from, &number) != napi_ok &&
      (!asNumber(env, from) || napi_get_value_double(env, from, &number) != napi_ok))
    return false;
  return takeNumber(number, kind, to);
}

bool readBool(napi_env env, napi_value from, Value& to) {
  bool& truth = to.emplace<bool>();
  return napi_get_value_bool(env, from, &truth) == napi_ok ||
         (napi_coerce_to_bool(env, from, &from) == napi_ok &&
          napi_get_value_bool(env, from, &truth) == napi_ok);
}

// A Date, or the milliseconds that the script gives for one, as the language converts them.
bool readDate(napi_env env, napi_value from, Value& to) {
  double& number = to.emplace<double>();
  if (napi_get_value_double(env, from, &number) != napi_ok &&
      (napi_coerce_to_number(env, from, &from) != napi_ok ||
       napi_get_value_double(env, from, &number) != napi_ok))
    return false;

  constexpr double latestDateMs = 8.64e15;
  const double ms = std::get<double>(to);
  to = {};
  if (std::abs(ms) <= latestDateMs) to = UnixTime{std::chrono::seconds{static_cast<int64_t>(ms / 1000)}};
  return true;
}

// The length of the leading run of ASCII, NULs included, and whether it holds one. Most texts have none,
// and cost one pass.
size_t leadingAscii(std::string_view text, bool& hadNul) {
  size_t length = leadingPlainAscii(text);
  while (length < text.size() && text[length] == '\0') {
    hadNul = true;
    length += 1 + leadingPlainAscii(text.substr(length + 1));
  }
  return length;
}

bool isAllAscii(std::string_view text) {
  bool hadNul = false;
  return leadingAscii(text, hadNul) == text.size();
}

// The whole text, NULs included.
std::string readWholeString(napi_env env, napi_value from) {
  size_t size = 0;
  std::string text;
  napi_get_value_string_utf8(env, from, nullptr, 0, &size);
  platform::resizeForFilling(text, size);
  napi_get_value_string_utf8(env, from, text.data(), size + 1, &size);
  text.resize(size);
  return text;
}

// Whether the string holds a surrogate that none pairs, which UTF-8 cannot carry: the engine writes U+FFFD in
// its place, as for a U+FFFD of the text itself, so only the UTF-16 form tells the two apart.
bool holdsLoneSurrogate(napi_env env, napi_value from) {
  size_t units = 0;
  if (napi_get_value_string_utf16(env, from, nullptr, 0, &units) != napi_ok) return true;
  char16_t start[256];
  std::vector<char16_t> longer;
  char16_t* text = start;
  if (units >= std::size(start)) {
    longer.resize(units + 1);
    text = longer.data();
  }
  napi_get_value_string_utf16(env, from, text, units + 1, &units);
  for (size_t i = 0; i < units; ++i) {
    const char16_t unit = text[i];
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    if (unit > 0xDBFF || i + 1 == units || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
    ++i;
  }
  return false;
}

// Whether the UTF-8 that the engine wrote is the whole string. Most texts hold no U+FFFD, and cost one pass.
bool isWhole(napi_env env, napi_value from, std::string_view text) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  return text.find(replacement) == std::string_view::npos || !holdsLoneSurrogate(env, from);
}

// A text too long for the stack. Most are ASCII, whose length in UTF-16 is also its length in UTF-8: the
// engine then writes it in one pass, and one more finds both a NUL and any other byte. False for a string
// that UTF-8 cannot carry whole.
bool readLongString(napi_env env, napi_value from, std::string& text, bool& hadNul) {
  size_t units = 0;
  size_t size = 0;
  napi_get_value_string_utf16(env, from, nullptr, 0, &units);
  platform::resizeForFilling(text, units);
  napi_get_value_string_utf8(env, from, text.data(), units + 1, &size);

  // An ASCII byte of UTF-8 is a whole character, so a run of `units` of them is every character.
  if (leadingAscii({text.data(), size}, hadNul) == units) {
    text.resize(units);
    return true;
  }

  text = readWholeString(env, from);
  hadNul = text.find('\0') != std::string::npos;
  return isWhole(env, from, text);
}

bool givesText(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  return napi_typeof(env, value, &type) == napi_ok && type != napi_null && type != napi_undefined;
}

// A string is taken whole, NULs included, and a leading U+FEFF too: it is a character of the caller's text,
// which a reader of documents passes over as it passes over a file's mark. The pass that reads it also tells
// whether it holds a NUL, which the caller refuses where the member's work cannot hold one. A string with a
// surrogate that none pairs is refused: it would reach the member with U+FFFD in its place. Without
// `coerceIt`, a value that is not a string already is refused, so that none of the script runs; with it, null
// and undefined are refused still, as no text that the caller gave.
bool readString(napi_env env, napi_value from, Value& to, bool coerceIt, bool& hadNul) {
  constexpr size_t longestCharacter = 4;

  char start[512];
  size_t size = 0;
  const auto readStart = [&] {
    return napi_get_value_string_utf8(env, from, start, sizeof start, &size) == napi_ok;
  };
  if (!readStart() && !(coerceIt && givesText(env, from) &&
                        napi_coerce_to_string(env, from, &from) == napi_ok && readStart()))
    return false;

  if (size + longestCharacter < sizeof start) {
    std::string_view text{start, size};
    if (!isWhole(env, from, text)) return false;
    hadNul = text.find('\0') != std::string_view::npos;
    to.emplace<XString>(text);
    return true;
  }

  std::string text;
  if (!readLongString(env, from, text, hadNul)) return false;
  to.emplace<XString>(std::move(text));
  return true;
}

// The whole text, NULs included. The engine copies Latin-1 without decoding it, and ASCII is the same in
// Latin-1 as in UTF-8. Bytes that are not UTF-8 text would become U+FFFD, so that two names could read as
// one: such a text is refused instead.
napi_value makeString(napi_env env, std::string_view text) {
  napi_value made = nullptr;
  const char* const bytes = text.empty() ? "" : text.data();
  napi_status status = napi_ok;
  if (isAllAscii(text)) {
    status = napi_create_string_latin1(env, bytes, text.size(), &made);
  } else if (isUtf8Text(text)) {
    status = napi_create_string_utf8(env, bytes, text.size(), &made);
  } else {
    return nullptr;
  }
  if (status == napi_ok) return made;

  napi_get_and_clear_last_exception(env, &made);
  return nullptr;
}

// Newer hosts can make a string of memory that stays ours until it is collected: a large text is then
// neither copied nor given fresh pages a second time.
using CreateExternalLatin1 = napi_status (*)(napi_env env, char* text, size_t length, napi_finalize finalize,
                                             void* hint, napi_value* result, bool* copied);

CreateExternalLatin1 createExternalLatin1() {
  static const auto create = reinterpret_cast<CreateExternalLatin1>(
      platform::processSymbol("node_api_create_external_string_latin1"));
  return create;
}

// The engine does not count the memory of such a string, so it is reported as the memory of objects is. A
// finalizer must not call the engine: the next report settles what was freed.
thread_local int64_t releasedTextBytes = 0;

// Runs inside the collection, or at once when the engine copied the text after all.
void freeText(napi_env, void*, void* hint) {
  const std::unique_ptr<std::string> text{static_cast<std::string*>(hint)};
  releasedTextBytes += static_cast<int64_t>(text->capacity());
}

// Takes over the memory of a large ASCII text, which must not be secure: the engine would not wipe it.
napi_value takeString(napi_env env, XString& text) {
  constexpr size_t smallestTaken = 1 << 20;
  constexpr size_t longestString = (size_t{1} << 29) - 24;  // The engine's limit, far below INT_MAX.
  if (text.getSizeUtf8() < smallestTaken) return makeString(env, text);

  const std::string_view view = text;
  const CreateExternalLatin1 create = createExternalLatin1();
  if (view.size() > longestString || text.isSecure() || !create || !isAllAscii(view))
    return makeString(env, view);

  // Once handed over, the text belongs to the engine, even if it fails: it frees it at the latest when the
  // environment ends.
  auto* const owned = new std::string{std::move(text.getUtf8Sb_rw())};
  napi_value made = nullptr;
  bool copied = false;
  const auto size = static_cast<int64_t>(owned->capacity());
  const napi_status status = create(env, owned->data(), view.size(), freeText, owned, &made, &copied);
  int64_t total = 0;
  napi_adjust_external_memory(env, size - std::exchange(releasedTextBytes, 0), &total);
  if (status == napi_ok) return made;

  napi_get_and_clear_last_exception(env, &made);
  return makeString(env, {owned->data(), view.size()});
}

void releaseSharedText(napi_env, void*, void* hint) {
  const std::unique_ptr<SharedText> text{static_cast<SharedText*>(hint)};
  releasedTextBytes += static_cast<int64_t>((*text)->getSizeUtf8());
}

// The engine only reads the bytes: each string holds the text, which every other holder keeps as it is.
napi_value lendString(napi_env env, const SharedText& text) {
  constexpr size_t smallestLent = 1 << 20;
  constexpr size_t longestString = (size_t{1} << 29) - 24;
  const std::string_view view = *text;
  const CreateExternalLatin1 create = createExternalLatin1();
  if (view.size() < smallestLent || view.size() > longestString || text->isSecure() || !create ||
      !isAllAscii(view))
    return makeString(env, view);

  auto* const held = new SharedText{text};
  napi_value made = nullptr;
  bool copied = false;
  const napi_status status =
      create(env, const_cast<char*>(view.data()), view.size(), releaseSharedText, held, &made, &copied);
  int64_t total = 0;
  napi_adjust_external_memory(env, static_cast<int64_t>(view.size()) - std::exchange(releasedTextBytes, 0),
                              &total);
  if (status == napi_ok) return made;

  napi_get_and_clear_last_exception(env, &made);
  return makeString(env, view);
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

bool coerce(napi_env env, napi_value from, Type::Kind kind, Value& to, bool* hadNul) {
  bool nul = false;
  switch (kind) {
    case Type::Bool: return readBool(env, from, to);
    case Type::Int:
    case Type::Unsigned:
    case Type::Int64:
    case Type::Double: return readNumber(env, from, kind, to);
    case Type::Date: return readDate(env, from, to);
    default:
      if (!readString(env, from, to, true, nul)) return false;
      if (hadNul) *hadNul = nul;
      return true;
  }
}

bool readAsIs(napi_env env, napi_value from, Type::Kind kind, Value& to, bool& hadNul) {
  switch (kind) {
    case Type::Bool: return napi_get_value_bool(env, from, &to.emplace<bool>()) == napi_ok;
    case Type::Int:
    case Type::Unsigned:
    case Type::Int64:
    case Type::Double: {
      double number = 0;
      return napi_get_value_double(env, from, &number) == napi_ok && takeNumber(number, kind, to);
    }
    case Type::String: return readString(env, from, to, false, hadNul);
    default: return false;
  }
}

napi_value givenNumber(napi_env env, napi_value from) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, from, &type) != napi_ok) return nullptr;
  if (type == napi_number) return from;
  return asNumber(env, from) ? from : nullptr;
}

napi_value toJs(napi_env env, const Value& value, Type::Kind kind) {
  return std::visit(ValueMaker{env, kind}, value);
}

napi_value toJs(napi_env env, Value&& value, Type::Kind kind) {
  if (auto* const text = std::get_if<XString>(&value)) return takeString(env, *text);
  return toJs(env, std::as_const(value), kind);
}

napi_value toJs(napi_env env, std::string_view text) {
  return makeString(env, text);
}

napi_value toJs(napi_env env, const SharedText& text) {
  return lendString(env, text);
}

std::string_view whyNotMade(const Value& value) {
  const auto* const text = std::get_if<XString>(&value);
  return text ? whyNotMade(text->view()) : whyNotMade(std::string_view{});
}

std::string_view whyNotMade(std::string_view text) {
  if (!isUtf8Text(text))
    return "The result is not UTF-8 text: JavaScript would read other characters in place of some of its "
           "bytes, so it is refused.";
  return "The result is too large for JavaScript.";
}

}  // namespace quorvan::js
