#include "mail/imap/imap_fetch_items.h"

#include <algorithm>

#include "core/ascii.h"

namespace quorvan {

std::optional<uint32_t> parseImapNumber(std::string_view text) {
  if (text.empty() || !consistsOf(text, isDigit)) return std::nullopt;
  // Leading zeros do not count against the size (RFC 3501 number: 1*DIGIT).
  text = numberWithoutLeadingZeros(text);
  if (text.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (const char c : text) v = v * 10 + static_cast<uint64_t>(c - '0');
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::optional<uint32_t> parseImapNzNumber(std::string_view text) {
  if (text.starts_with('0')) return std::nullopt;
  return parseImapNumber(text);
}

std::string_view numberWithoutLeadingZeros(std::string_view digits) {
  const size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? digits.substr(0, digits.empty() ? 0 : 1) : digits.substr(first);
}

bool namesOtherKind(std::string_view word) {
  for (const std::string_view other :
       {"OK",        "NO",        "BAD",    "BYE",      "PREAUTH",  "CAPABILITY", "ENABLED",  "FLAGS",
        "LIST",      "LSUB",      "STATUS", "SEARCH",   "ESEARCH",  "SORT",       "THREAD",   "QUOTA",
        "QUOTAROOT", "NAMESPACE", "ID",     "VANISHED", "METADATA", "ACL",        "MYRIGHTS", "LISTRIGHTS"}) {
    if (equalsIgnoreCase(word, other)) return true;
  }
  return false;
}

std::optional<std::string_view> numberedWord(std::string_view word) {
  for (const std::string_view name : {"EXISTS", "EXPUNGE", "RECENT", "FETCH"}) {
    if (equalsIgnoreCase(word, name)) return name;
  }
  return std::nullopt;
}

std::optional<std::string_view> numberedKind(std::string_view line) {
  ImapTokenizer in{line};
  const std::optional<ImapValue> star = in.next();
  const std::optional<ImapValue> number = in.next();
  const std::optional<ImapValue> word = in.next();
  if (!star || !star->isAtom("*") || !number || !word || word->kind != ImapValue::Kind::Atom)
    return std::nullopt;
  if (number->kind == ImapValue::Kind::Atom && namesOtherKind(number->text)) return std::nullopt;
  return numberedWord(word->text);
}

std::optional<CountedResponse> countedResponse(std::string_view line) {
  const std::optional<std::string_view> kind = numberedKind(line);
  if (!kind || *kind == "FETCH") return std::nullopt;
  ImapTokenizer in{line};
  in.next();
  const std::optional<ImapValue> number = in.next();
  in.next();
  const bool whole = number->kind == ImapValue::Kind::Atom && in.atEnd() && in.ok();
  // A count of EXISTS or RECENT may be 0; the message number of an EXPUNGE may not (RFC 3501, 7.4.1).
  const auto value = *kind == "EXPUNGE" ? parseImapNzNumber(number->text) : parseImapNumber(number->text);
  return CountedResponse{*kind, whole ? value : std::nullopt};
}

std::optional<ImapValue> FetchItems::find(std::string_view name) const {
  ImapTokenizer in{list};
  // Names are atoms; the values between them are passed over uncopied.
  while (std::optional<std::string> item = in.atom()) {
    if (equalsIgnoreCase(*item, name)) return in.next();
    if (!in.skip()) break;
  }
  return std::nullopt;
}

std::optional<uint32_t> FetchItems::uid() const {
  const std::optional<ImapValue> v = find("UID");
  return v && v->kind == ImapValue::Kind::Atom ? parseImapNzNumber(v->text) : std::nullopt;
}

std::optional<uint32_t> FetchItems::number(std::string_view name) const {
  const std::optional<ImapValue> v = find(name);
  return v && v->kind == ImapValue::Kind::Atom ? parseImapNumber(v->text) : std::nullopt;
}

std::optional<FetchItems> parseFetch(std::string_view line) {
  ImapTokenizer in{line};
  const std::optional<ImapValue> star = in.next();
  const std::optional<ImapValue> number = in.next();
  const std::optional<ImapValue> word = in.next();
  if (!star || !star->isAtom("*") || !number || !word || !word->isAtom("FETCH")) return std::nullopt;
  const std::optional<ImapValue> list = in.next();
  const std::optional<uint32_t> sequence = parseImapNzNumber(number->text);
  // The reader held the pairs of names and values to the grammar; a name without its value finds none.
  if (!list || !list->isList() || !sequence || !in.atEnd()) return std::nullopt;
  return FetchItems{*sequence, list->inside};
}

void AnswerNumbering::take(std::string_view line) {
  const std::optional<CountedResponse> counted = countedResponse(line);
  if (!counted || counted->word != "EXPUNGE" || !counted->count) return;
  const uint32_t gone = named(*counted->count);
  m_removed.insert(std::lower_bound(m_removed.begin(), m_removed.end(), gone), gone);
}

uint32_t AnswerNumbering::named(uint32_t current) const {
  // Of the removed messages, those that stood at or before the one numbered `current` now are the ones for
  // which m_removed[i] - i, the messages kept before and at it, is at most `current`; that count only grows
  // along the list.
  size_t low = 0;
  size_t high = m_removed.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (m_removed[mid] - mid <= current) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{current} + low, UINT32_MAX));
}

std::optional<std::string> flagWords(const ImapValue& flags) {
  if (!flags.isList()) return std::nullopt;
  std::string out;
  // NIL is an atom like any other in a flag list.
  ImapTokenizer in{flags.inside};
  while (std::optional<ImapValue> flag = in.next()) {
    if (flag->kind != ImapValue::Kind::Atom && !flag->isNil()) return std::nullopt;
    if (!out.empty()) out += ' ';
    out += flag->isNil() ? std::string_view{"NIL"} : std::string_view{flag->text};
  }
  if (!in.ok()) return std::nullopt;
  return out;
}

std::optional<ImapResponseCode> responseCode(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty() || text.front() != '[') return std::nullopt;
  const size_t close = text.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view inside = text.substr(1, close - 1);
  const size_t space = std::min(inside.find(' '), inside.size());
  return ImapResponseCode{inside.substr(0, space), inside.substr(std::min(space + 1, inside.size()))};
}

}  // namespace quorvan
