#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "mail/imap/imap_value.h"

namespace quorvan {

// Long sets are cut so that no command line grows past what servers take.
inline constexpr size_t kMaxSetText = 8000;

// A number of the protocol: unsigned, at most 2^32 - 1.
std::optional<uint32_t> parseImapNumber(std::string_view text);

// The items of one "* n FETCH (...)" response, read from its text when asked for: the response is held to
// the grammar as it is read, so that nothing is parsed here beforehand, and the items view that text.
struct FetchItems {
  uint32_t sequence = 0;
  std::string_view list;  // between the parentheses

  // The value of the first item called `name` (ignoring case), such as "FLAGS" or "BODY[HEADER]".
  std::optional<ImapValue> find(std::string_view name) const;
  std::optional<uint32_t> uid() const;
  std::optional<uint32_t> number(std::string_view name) const;
};

// Null for any response that is not a well-formed FETCH. The items view `line`.
std::optional<FetchItems> parseFetch(std::string_view line);

// The flag words of a FLAGS list, each followed by one space but the last; empty when the value is not a
// list.
std::string flagWords(const ImapValue& flags);

}  // namespace quorvan
