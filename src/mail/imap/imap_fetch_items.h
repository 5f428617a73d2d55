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

// The items of one "* n FETCH (...)" response, by name, in the order the server sent them.
struct FetchItems {
  uint32_t sequence = 0;
  std::vector<ImapValue> pairs;

  // The value of the item called `name` (ignoring case), such as "FLAGS" or "BODY[HEADER]".
  const ImapValue* find(std::string_view name) const;
  std::optional<uint32_t> uid() const;
  std::optional<uint32_t> number(std::string_view name) const;
};

// Null for any response that is not a well-formed FETCH.
std::optional<FetchItems> parseFetch(std::string_view line);

// The flag words of a FLAGS list; empty when the value is not a list.
std::vector<std::string> flagWords(const ImapValue& flags);

}  // namespace quorvan
