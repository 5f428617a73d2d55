#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/imap_value.h"

namespace quorvan {

// Long sets are cut so that no command line grows past what servers take.
inline constexpr size_t kMaxSetText = 8000;

// A number of the protocol: unsigned, at most 2^32 - 1.
std::optional<uint32_t> parseImapNumber(std::string_view text);
// A number that is not 0 and has no leading zero (RFC 3501 nz-number: digit-nz *DIGIT), as a sequence
// number, a UID, UIDNEXT and UIDVALIDITY are. Every reader of an nz-number takes it through here.
std::optional<uint32_t> parseImapNzNumber(std::string_view text);
// The digits of a number (RFC 3501 number, which may have leading zeros) as JSON and XML readers take a
// number: without its leading zeros, and "0" for zero.
std::string_view numberWithoutLeadingZeros(std::string_view digits);

// The words that name an untagged response of another kind when they stand first: a response of that kind
// may hold one of the words of a numbered response after its own (a status response's text, a capability, a
// flag or a mailbox name).
bool namesOtherKind(std::string_view word);
// The word of a numbered response, EXISTS, EXPUNGE, RECENT or FETCH, in capitals; null for any other word.
std::optional<std::string_view> numberedWord(std::string_view word);

// The word of an untagged "* n EXISTS", "* n EXPUNGE", "* n RECENT" or "* n FETCH" (RFC 3501 mailbox-data
// and message-data), in capitals, whatever stands for n; null for a response of any other kind.
std::optional<std::string_view> numberedKind(std::string_view line);

// One of the first three kinds: its word, and its number, which is null when the response does not hold to
// its kind: a number that is no number of 32 bits, or anything after the word. Null for any other kind.
struct CountedResponse {
  std::string_view word;  // as written here, in capitals
  std::optional<uint32_t> count;
};
std::optional<CountedResponse> countedResponse(std::string_view line);

// A VANISHED response that removes messages now (RFC 7162, section 3.2.10); VANISHED (EARLIER) tells of
// ones gone before.
bool vanishesNow(std::string_view line);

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

// The sequence numbers of one answer, or of every command of one call, as the caller named them. Each
// EXPUNGE renumbers the messages after the one it removes (RFC 3501, section 7.4.1), so that a FETCH
// response after it names by a lower number a message that the caller named by a higher one; `named` gives
// that higher one back, and `current` the number by which a later command names it. The removed messages
// are held in a search tree ordered by the numbers the caller knew them by, each node counting its subtree,
// so that each EXPUNGE and each question costs the logarithm of their number.
class AnswerNumbering {
public:
  // Takes an EXPUNGE response, as the server numbered it at that point; any other line is passed over.
  void take(std::string_view line);
  // Takes the removal of the message that the server numbers `current` now.
  void remove(uint32_t current);
  // The number that the caller named the message by, of one that the server numbers `current` now.
  uint32_t named(uint32_t current) const;
  // The number that the server gives now to the message the caller named `named`; null when it was removed.
  std::optional<uint32_t> current(uint32_t named) const;
  // A sequence set of the caller's numbers ("2,4:7,9:*") as the server numbers those messages now; null when
  // no message of it is left. A text that is no sequence set is given back as it stands.
  std::optional<std::string> currentSet(std::string_view set) const;
  bool empty() const { return m_nodes.empty(); }
  size_t size() const { return m_nodes.size(); }
  // Set once a VANISHED response renumbered the mailbox: it names UIDs, so that the numbers after it cannot
  // be told in the caller's.
  bool lost = false;

  // The UIDs that the answers say were removed, of those watched: those of each VANISHED response (EARLIER
  // ones too), and that of a message an EXPUNGE removed whose UID a FETCH response gave with its number
  // before it. Only the UIDs of a set given to `watchUids` are kept, so that what an answer costs here is
  // bounded by what the caller named, not by the answer.
  // Watches the UIDs of the sets given ("2,4:7"), in place of any watched before.
  void watchUids(std::span<const std::string> sets);
  // Takes the UIDs of a VANISHED response; false when it holds no set of UIDs. A VANISHED response that
  // removes messages now renumbers the mailbox by an amount that cannot be told: the UIDs that FETCH
  // responses gave before it are no longer known by their numbers.
  bool takeVanished(std::string_view line);
  // Takes the UID that a FETCH response gives the message it numbers `current` now.
  void takeUid(uint32_t current, uint32_t uid);
  // How many UIDs of a UID set ("2,4:7") were removed, of those watched.
  uint64_t removedUidsIn(std::string_view set);

private:
  struct Node {
    uint32_t key = 0;       // the number the caller knew the removed message by
    uint32_t priority = 0;  // heap order, which keeps the tree shallow
    uint32_t left = kNone;
    uint32_t right = kNone;
    uint32_t count = 1;  // the nodes of the subtree
  };
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t countOf(uint32_t node) const { return node == kNone ? 0 : m_nodes[node].count; }
  // The removed messages named below `named`.
  uint32_t removedBelow(uint32_t named) const;
  bool removed(uint32_t named) const;
  uint32_t insert(uint32_t node, uint32_t fresh);
  std::vector<Node> m_nodes;
  uint32_t m_root = kNone;
  // A range of UIDs, first to last.
  using UidRange = std::pair<uint32_t, uint32_t>;
  bool watched(uint32_t uid) const;
  void removeUids(uint32_t first, uint32_t last);
  // Sorts the fresh removed ranges into the kept ones.
  void settleRemoved();
  std::vector<UidRange> m_watched;  // sorted, apart and not touching
  // The watched UIDs removed: ranges apart and not touching, and those taken since, as they came.
  std::vector<UidRange> m_removedUids;
  std::vector<UidRange> m_freshRemoved;
  // The UIDs that FETCH responses gave for watched UIDs, by the number the caller knew each message by: a
  // table of open addressing, a named number of 0 marking a free slot and a UID of 0 one taken away.
  struct UidLink {
    uint32_t named = 0;
    uint32_t uid = 0;
  };
  std::vector<UidLink> m_links;
  size_t m_linksUsed = 0;
  size_t m_linksLive = 0;
  uint32_t m_linkSeed = 0;
  size_t linkSlot(uint32_t named) const;
  void growLinks();
};

// The UIDs of the set `named` ("2,4:7") that the sets of UIDs `given` together leave out, as a set; empty
// when they leave out none, and all of `named` when none is given. With one set, null when it is no set of
// UIDs ("*" included: a UID is a number).
std::optional<std::string> uidsLeftOut(std::string_view named, std::span<const std::string_view> given);
std::optional<std::string> uidsLeftOut(std::string_view named, std::string_view given);

// The source set of the arguments of a COPYUID code, "validity source destination" (RFC 4315); null when
// they are not a UIDVALIDITY and two sets of UIDs, or the two sets name different numbers of UIDs.
std::optional<std::string_view> copyUidSource(std::string_view args);

// The flag words of a FLAGS list, each followed by one space but the last; null when the value is not a list
// of flags (RFC 3501 flag-list), such as one that holds a string, a literal or a list.
std::optional<std::string> flagWords(const ImapValue& flags);

// The response code that begins the text of a status response, "[WORD args]" (RFC 3501 resp-text-code):
// its word and what stands between the word and the "]"; null when the text begins with none.
struct ImapResponseCode {
  std::string_view word;
  std::string_view args;
};
std::optional<ImapResponseCode> responseCode(std::string_view text);

}  // namespace quorvan
