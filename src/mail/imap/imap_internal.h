// Helpers that several source files of the IMAP client share; none is part of the module's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

class ClsStringArray;
class LogBase;
struct FetchItems;

namespace imap_internal {

// Of the engine: the bounds of a response line, and the literal that a line announces.

// A SEARCH, SORT or THREAD answer for a mailbox of ten million messages is one line of about 100 MB; the
// limit only stops a server that never ends its line.
inline constexpr size_t kMaxLine = size_t{256} << 20;
// The lines of one command's answers together, outside the bytes of their literals and the FETCH responses
// of a FETCH, are held to the same bound: the largest such answer a real server sends is one line, and what
// is kept of an answer grows at most four times as fast as its lines, so a server that sends untagged
// responses without end is stopped in bounded memory.
inline constexpr size_t kMaxAnswerLines = kMaxLine;

// The literal announced at the end of a line: {n} or {n+}.
std::optional<uint64_t> trailingLiteral(std::string_view line);

// Of the members that fetch messages.

inline constexpr std::string_view kHeaderItems = "(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])";
inline constexpr std::string_view kInvalidSequence =
    "Invalid sequence number. IMAP sequence numbers begin at 1 (not 0).";

// A message as the caller named it, by its UID or its sequence number, for the log lines that speak of it.
std::string messageNamed(uint32_t id, bool bUid);

// The message that a member fetching one message was asked for, first in its log.
void logAskedFor(LogBase& log, uint32_t id, bool bUid);

// Whether a FETCH response is that of the message named by `id`, its UID or its sequence number.
bool matches(const FetchItems& items, uint32_t id, bool bUid);

// A fetched message added to strings, read as FetchSingleAsMime reads it. One that is not all text in the
// charset that it is read in has no string, as FetchSingleAsMime has none: it is logged by the number that
// the caller named it by and not added, and the caller counts it among the messages that it did not fetch.
bool appendFetchedMime(ClsStringArray& strings, std::string mime, uint32_t id, bool bUid, LogBase& log);

}  // namespace imap_internal

}  // namespace quorvan
