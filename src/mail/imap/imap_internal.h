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
