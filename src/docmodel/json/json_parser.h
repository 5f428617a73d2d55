#pragma once

#include "docmodel/json/json_container.h"

namespace quorvan {

class LogBase;

// The parser is lenient: it passes over stray commas and other stray bytes between members, takes any bare
// token for a value, keeps repeated names and ignores what follows the outermost value. It fails only on a
// text that ends inside a string, object or array. With Storage::Borrowed the result points into the text,
// which must outlive it.

// The first object in the text, wherever it begins; an empty object when there is none. A caller that knows
// how many values the parser holds at most while it reads, the values of the containers open at once, gives
// it as `pending`, so that they are gathered in room taken once rather than in room that doubles. With
// `unreadDepth` and Storage::Borrowed, the objects and arrays inside that many containers are kept as their
// text and read when they are first looked into; the compact form of Emit then writes that text as it stands,
// so a caller gives it only a text in that form.
std::optional<JsonValue> parseJsonObject(std::string_view text, LogBase& log,
                                         JsonValue::Storage storage = JsonValue::Storage::Owned,
                                         size_t pending = 0, size_t unreadDepth = 0);

// The container that an unread value's text stands for, its values borrowing the text; an empty one of the
// same kind should the text not hold one whole.
JsonValue readUnreadContainer(std::string_view text);

// The array with which the text begins, after white space; nothing when it begins otherwise.
std::optional<JsonValue> parseJsonArray(std::string_view text, LogBase& log,
                                        JsonValue::Storage storage = JsonValue::Storage::Owned);

}  // namespace quorvan
