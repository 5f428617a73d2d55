#pragma once

#include "js/frame/napi.h"

namespace quorvan::js {

// Converts a number, boolean, Date or string as the language itself would. False if that threw, and, with
// no exception pending, for a number that is given none (neither a number, a boolean nor a string that is
// one), or, for an integer, one that its bits cannot hold: NaN, an infinity, or a number beyond the range.
// A string is taken whole, NULs included; `hadNul`, if given, tells whether it holds one. A string with a
// surrogate that none pairs is refused, with no exception pending: UTF-8 cannot carry it whole.
[[nodiscard]] bool coerce(napi_env env, napi_value from, Type::Kind kind, Value& to, bool* hadNul = nullptr);

// For a call in which none of the script may run: a number, boolean or string that already is one. False,
// with no exception pending, for any other value, which `coerce` would convert, and for a string that
// `coerce` refuses.
[[nodiscard]] bool readAsIs(napi_env env, napi_value from, Type::Kind kind, Value& to, bool& hadNul);

// After `coerce` refused a number: the number that was given, a number value or what a boolean or a numeric
// string reads as, or null when it was no number at all.
napi_value givenNumber(napi_env env, napi_value from);

// A text is given whole, NULs included. Null, with no exception pending, for a text or bytes too large for
// the engine, and for a text that is not UTF-8 (`isUtf8Text`), which the engine would not give whole.
napi_value toJs(napi_env env, const Value& value, Type::Kind kind);
// May take over the memory of a large text.
napi_value toJs(napi_env env, Value&& value, Type::Kind kind);
napi_value toJs(napi_env env, std::string_view text);
// A shared text is lent to the engine when it is long, and held until the string is collected.
napi_value toJs(napi_env env, const SharedText& text);

// The log line for a value or text that `toJs` gave as null.
std::string_view whyNotMade(const Value& value);
std::string_view whyNotMade(std::string_view text);

}  // namespace quorvan::js
