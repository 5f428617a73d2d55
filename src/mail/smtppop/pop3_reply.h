#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace quorvan::pop3 {

// Message numbers above this in a LIST or UIDL listing are ignored: they would size the tables.
constexpr int kMaxMessageNumber = 4'999'999;

// A status line is positive when it begins with "+OK", in any letter case (RFC 1939, section 3).
bool isPositive(std::string_view line);

// The SASL continuation "+ " of RFC 5034, with or without a challenge after it.
bool isContinuation(std::string_view line);

// A reply begins with "+OK" or "-ERR", or is a continuation (RFC 1939, section 3). Any other line where a
// reply belongs is the rest of an answer that the session lost count of, such as a message whose terminator
// came early, and what follows it cannot be told from replies.
bool isStatusLine(std::string_view line);

struct MailboxStat {
  int64_t count = 0;
  uint64_t size = 0;
};

// "+OK count size".
std::optional<MailboxStat> parseStat(std::string_view reply);

// Each "number value" line of a LIST or UIDL listing, in order. Status lines, the terminator, lines that do
// not hold both, and numbers out of range are skipped. The value is the second word.
void parseListing(std::string_view text, const std::function<void(int, std::string_view)>& entry);

// Each capability line of a CAPA listing, trimmed, without the status line and the terminator.
void parseCapabilities(std::string_view text, const std::function<void(std::string_view)>& line);

// A size as LIST gives it: a decimal number and nothing else.
std::optional<uint64_t> parseSize(std::string_view word);

// The size of a one-message LIST reply, "+OK number size".
std::optional<uint64_t> parseListOne(std::string_view reply);

// The UIDL of a one-message UIDL reply, "+OK number uidl".
std::optional<std::string> parseUidlOne(std::string_view reply);

// The message of RETR or TOP data as it came off the wire, ended by "." on a line of its own: without the
// terminator line, and with the leading dot of every stuffed line removed (RFC 1939, section 3). Lines end
// in CR LF; after a bare LF, ".." alone loses a dot.
std::string unstuffMessage(ByteView data);
// The same in place: the message's length, its bytes at the start of `bytes`.
size_t unstuffInPlace(MutableBytes bytes);

}  // namespace quorvan::pop3
