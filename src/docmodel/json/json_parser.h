#pragma once

#include <forward_list>

#include "docmodel/json/json_container.h"

namespace quorvan {

class LogBase;

// Documents that scripts load are read leniently, as below. A server's answer, whose values go on into
// requests and headers, is held to RFC 8259 where a value could carry what no caller would send: a control
// character unescaped, in a string or between the values.
enum class JsonRules : uint8_t { Lenient, Strict };

// The parser is lenient: it passes over stray commas and other stray bytes between members, takes any bare
// token for a value, keeps repeated names and ignores what follows the outermost value. It fails only on a
// text that ends inside a string, object or array. With Storage::Borrowed the result points into the text,
// which must outlive it. A refusal names its reason and the offset, in the text given, of the first byte
// that is not taken: one that is no part of a UTF-8 character, or the end of a text cut short.

// The first object in the text, wherever it begins; an empty object when there is none. A caller that knows
// how many values the parser holds at most while it reads, the values of the containers open at once, gives
// it as `pending`, so that they are gathered in room taken once rather than in room that doubles. With
// `unreadDepth` and Storage::Borrowed, the objects and arrays inside that many containers are kept as their
// text and read when they are first looked into; the compact form of Emit then writes that text as it stands,
// so a caller gives it only a text in that form.
std::optional<JsonValue> parseJsonObject(std::string_view text, LogBase& log,
                                         JsonValue::Storage storage = JsonValue::Storage::Owned,
                                         size_t pending = 0, size_t unreadDepth = 0);

// As parseJsonObject, under JsonRules::Strict, with the values copied: for the answers of token endpoints
// and other servers. A refusal names the reason and the offset of the first byte that is not taken.
std::optional<JsonValue> parseJsonAnswer(std::string_view text, LogBase& log);

// The container that an unread value's text stands for, its values borrowing the text (or, with
// Storage::Owned, copies of it); an empty one of the same kind should the text not hold one whole. A text of
// more than JsonReadAside::kMaxBytes keeps as their text (borrowed, or copied) the containers of up to that
// many bytes inside it; with Storage::Owned a smaller one is read whole.
JsonValue readUnreadContainer(std::string_view text,
                              JsonValue::Storage storage = JsonValue::Storage::Borrowed);

// Where a reader that only looks (a path read, the text of an element) reads a small unread container, so
// that the document keeps it as its text: a document of many small containers, such as the threads of a
// THREAD answer, read through costs their bytes and not a container each. A larger one is read in place,
// once, so that reading it again by parts costs nothing more. What is read aside lives as long as this.
class JsonReadAside {
public:
  static constexpr size_t kMaxBytes = 1024;

  // The value to look into: `value` itself, or its container read aside.
  const JsonValue& look(const JsonValue& value) {
    const std::string_view unread = value.unreadSource();
    if (unread.empty() || unread.size() > kMaxBytes) return value;
    return m_read.emplace_front(readUnreadContainer(unread));
  }

private:
  // Nothing is allocated for a reader that reads nothing aside.
  std::forward_list<JsonValue> m_read;
};

// The array with which the text begins, after white space; nothing when it begins otherwise.
std::optional<JsonValue> parseJsonArray(std::string_view text, LogBase& log,
                                        JsonValue::Storage storage = JsonValue::Storage::Owned);

}  // namespace quorvan
