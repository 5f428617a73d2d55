// What the answer of a command counts: the messages that it names, and the size of the mailbox.
#include "mail/imap/imap_engine.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"

namespace quorvan {

namespace {

// "* n FETCH ", the start of a FETCH response.
bool startsFetchResponse(std::string_view line) {
  if (!line.starts_with("* ")) return false;
  line.remove_prefix(2);
  const size_t digits = line.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos) return false;
  line.remove_prefix(digits);
  return line.size() > 7 && line[0] == ' ' && equalsIgnoreCase(line.substr(1, 5), "FETCH") && line[6] == ' ';
}

// The set of a FETCH or STORE, by UID or not, as the members send them (the set is the first argument) or a
// raw command line does ("FETCH" and the rest, or "UID" and the rest).
struct NamedSet {
  std::string_view set;
  bool byUid = false;
};

std::optional<NamedSet> namedSet(std::string_view name, const std::vector<ImapArg>& args) {
  if (args.empty() || args[0].literal) return std::nullopt;
  std::string_view rest = args[0].text;
  bool byUid = false;
  if (equalsIgnoreCase(name, "UID")) {
    const size_t space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    name = rest.substr(0, space);
    rest.remove_prefix(space + 1);
    byUid = true;
  } else if (beginsWithIgnoreCase(name, "UID ")) {
    name.remove_prefix(4);
    byUid = true;
  }
  if (!equalsIgnoreCase(name, "FETCH") && !equalsIgnoreCase(name, "STORE")) return std::nullopt;
  return NamedSet{rest.substr(0, rest.find(' ')), byUid};
}

// A number of 1 to 2^32 - 1 written in full, or nothing.
std::optional<uint32_t> messageNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 10 || digits[0] == '0' || !consistsOf(digits, isDigit))
    return std::nullopt;
  uint64_t n = 0;
  for (const char c : digits) n = n * 10 + static_cast<uint64_t>(c - '0');
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(n);
}

// The message of a FETCH response that starts `line`: its number, or for a command by UID the UID that its
// first line gives (RFC 3501 section 6.4.8 has every such response carry it).
std::optional<uint32_t> fetchedMessage(std::string_view line, bool byUid) {
  line.remove_prefix(2);
  const size_t end = line.find(' ');
  if (!byUid) return messageNumber(line.substr(0, end));
  for (size_t at = line.find('(', end); at != std::string_view::npos && at + 5 < line.size();
       at = line.find_first_of("( ", at + 1)) {
    if (!equalsIgnoreCase(line.substr(at + 1, 4), "UID ")) continue;
    const std::string_view digits = line.substr(at + 5);
    return messageNumber(digits.substr(0, digits.find_first_not_of("0123456789")));
  }
  return std::nullopt;
}

// The FETCH responses of one message that are content: its data, and another with other items or a flag
// change, as RFC 3501 section 7.4.2 allows. Past them every response of it counts toward the answer's bound.
constexpr unsigned kResponsesPerMessage = 3;
// The room that one page of counts takes, which counts toward the bound as the lines do, so that responses
// for messages far apart cost no more than their lines may.
constexpr uint64_t kSeenPageRoom = 96;

}  // namespace

_qvImap::CommandScope::CommandScope(_qvImap& engine, std::string_view name, const std::vector<ImapArg>& args)
    : m_engine{engine} {
  engine.m_inCommand = true;
  engine.m_asked.clear();
  // A selection starts from none: its own EXISTS responses tell the size of the mailbox that it selects.
  const std::string_view word = name.substr(0, name.find(' '));
  for (const std::string_view leaves : {"SELECT", "EXAMINE", "CLOSE", "UNSELECT", "LOGOUT"}) {
    if (!equalsIgnoreCase(word, leaves)) continue;
    engine.m_mailboxSize = 0;
    engine.numMessages = 0;
    engine.mailboxSelected = equalsIgnoreCase(word, "SELECT") || equalsIgnoreCase(word, "EXAMINE");
    ++engine.renumberings;
  }
  // A set that is not read here ("$" of RFC 5182) names nothing, and every response counts.
  if (const std::optional<NamedSet> named = namedSet(name, args))
    (void)engine.m_asked.assign(named->set, named->byUid);
  engine.m_answerLineBytes = 0;
  engine.m_answerHeldBytes = 0;
}

_qvImap::CommandScope::~CommandScope() {
  m_engine.m_inCommand = false;
  m_engine.m_asked.clear();
}

bool _qvImap::AskedMessages::assign(std::string_view set, bool byUid) {
  clear();
  for (size_t pos = 0; pos <= set.size();) {
    const size_t comma = std::min(set.find(',', pos), set.size());
    const std::string_view piece = set.substr(pos, comma - pos);
    pos = comma + 1;
    const size_t colon = piece.find(':');
    const auto end = [](std::string_view text) -> std::optional<uint32_t> {
      if (text == "*") return UINT32_MAX;
      return messageNumber(text);
    };
    const std::optional<uint32_t> first = end(piece.substr(0, colon));
    const std::optional<uint32_t> last =
        colon == std::string_view::npos ? first : end(piece.substr(colon + 1));
    if (!first || !last) {
      clear();
      return false;
    }
    m_ranges.emplace_back(std::min(*first, *last), std::max(*first, *last));
  }
  std::sort(m_ranges.begin(), m_ranges.end());
  size_t kept = 0;
  for (const auto& range : m_ranges) {
    if (kept > 0 && uint64_t{range.first} <= uint64_t{m_ranges[kept - 1].second} + 1) {
      m_ranges[kept - 1].second = std::max(m_ranges[kept - 1].second, range.second);
    } else {
      m_ranges[kept++] = range;
    }
  }
  m_ranges.resize(kept);
  m_active = true;
  m_byUid = byUid;
  return true;
}

void _qvImap::AskedMessages::clear() {
  m_active = false;
  m_ranges.clear();
  m_named = {};
  m_bySequence = {};
}

bool _qvImap::AskedMessages::holds(uint32_t id) const {
  const auto after = std::upper_bound(m_ranges.begin(), m_ranges.end(), id,
                                      [](uint32_t n, const auto& range) { return n < range.first; });
  return after != m_ranges.begin() && id <= std::prev(after)->second;
}

bool _qvImap::AskedMessages::note(uint32_t id, bool named, uint32_t mailboxSize, uint64_t& grown) {
  Tally& tally = named ? m_named : m_bySequence;
  const auto [page, added] = tally.seen.try_emplace(id / 128);
  grown = added ? kSeenPageRoom : 0;
  uint64_t& word = page->second[(id % 128) / 32];
  const unsigned shift = (id % 32) * 2;
  const auto before = static_cast<unsigned>((word >> shift) & 3);
  // A message past as many as the mailbox holds is never counted, so none of its responses is content.
  if (before == 0) {
    if (tally.distinct >= mailboxSize) return false;
    ++tally.distinct;
  }
  if (before < 3) word += uint64_t{1} << shift;
  return before < kResponsesPerMessage;
}

// Every FETCH response begins with its message's sequence number; a command by UID names the message by
// the UID on its first line, and one whose first line shows none is counted by that number. Either way the
// messages of the answer are at most as many as the mailbox holds, whatever "*" or a range names.
bool _qvImap::contentResponse(std::string_view line) {
  if (!m_asked.active() || !startsFetchResponse(line)) return false;
  const std::optional<uint32_t> number = fetchedMessage(line, false);
  const std::optional<uint32_t> uid = m_asked.byUid() ? fetchedMessage(line, true) : number;
  if (!number || (uid && !m_asked.holds(*uid))) return false;
  uint64_t grown = 0;
  const bool content = m_asked.note(uid.value_or(*number), uid.has_value(), m_mailboxSize, grown);
  m_answerLineBytes += grown;
  return content;
}

namespace {

// The number of UIDs of a VANISHED response's set ("3,5:9"), or null when the text is no such set. The sum
// stops at `most`, which is as many as a mailbox can lose.
std::optional<uint64_t> uidsInSet(std::string_view set, uint64_t most) {
  uint64_t count = 0;
  for (std::string_view rest = set; count < most;) {
    const size_t comma = rest.find(',');
    const std::string_view element = rest.substr(0, comma);
    const size_t colon = element.find(':');
    const std::optional<uint32_t> first = messageNumber(element.substr(0, colon));
    const std::optional<uint32_t> last =
        colon == std::string_view::npos ? first : messageNumber(element.substr(colon + 1));
    if (!first || !last) return std::nullopt;
    count += uint64_t{std::max(*first, *last)} - std::min(*first, *last) + 1;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return std::min(count, most);
}

}  // namespace

void _qvImap::noteMailboxSize(std::string_view line, LogBase& log) {
  if (!line.starts_with("* ")) return;
  line.remove_prefix(2);
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  const std::string_view first = line.substr(0, space);
  // The UIDs of messages expunged, where QRESYNC is on (RFC 7162, section 3.2.10); those of VANISHED
  // (EARLIER) were gone before, and are no change.
  if (equalsIgnoreCase(first, "VANISHED")) {
    std::string_view set = line.substr(space + 1);
    if (set.ends_with("\r\n")) set.remove_suffix(2);
    if (set.starts_with('(')) return;
    ++renumberings;
    const std::optional<uint64_t> gone = uidsInSet(set, numMessages);
    if (!gone) {
      log.logError("A VANISHED response holds no set of UIDs; the size of the mailbox is not changed.");
      return;
    }
    if (mailboxSelected) numMessages -= static_cast<uint32_t>(*gone);
    return;
  }
  // Each EXPUNGE removes one message, in the answer of whatever command it comes (RFC 3501, section 7.4.1).
  if (equalsIgnoreCase(line.substr(space), " EXPUNGE\r\n")) {
    ++renumberings;
    const std::optional<uint32_t> number = messageNumber(first);
    if (!number || !mailboxSelected) return;
    if (*number > numMessages) {
      log.logError("The server expunged message " + std::string{first} + " of a mailbox of " +
                   std::to_string(numMessages) + " messages; the size is not changed.");
      return;
    }
    --numMessages;
    return;
  }
  if (!equalsIgnoreCase(line.substr(space), " EXISTS\r\n")) return;
  // Before any selection, no mailbox has a size.
  if (!mailboxSelected) return;
  if (first == "0") {
    m_mailboxSize = 0;
    numMessages = 0;
  } else if (const std::optional<uint32_t> count = messageNumber(first)) {
    m_mailboxSize = *count;
    numMessages = *count;
  }
}

}  // namespace quorvan
