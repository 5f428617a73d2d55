#include "mail/imap/imap_fetch_items.h"

#include "core/ascii.h"

namespace quorvan {

std::optional<uint32_t> parseImapNumber(std::string_view text) {
  if (text.empty() || text.size() > 10 || !consistsOf(text, isDigit)) return std::nullopt;
  uint64_t v = 0;
  for (const char c : text) v = v * 10 + static_cast<uint64_t>(c - '0');
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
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
  return number("UID");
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
  const std::optional<uint32_t> sequence = parseImapNumber(number->text);
  // The reader held the pairs of names and values to the grammar; a name without its value finds none.
  if (!list || !list->isList() || !sequence || !in.atEnd()) return std::nullopt;
  return FetchItems{*sequence, list->inside};
}

std::string flagWords(const ImapValue& flags) {
  std::string out;
  if (!flags.isList()) return out;
  // NIL is an atom like any other in a flag list.
  ImapTokenizer in{flags.inside};
  while (std::optional<ImapValue> flag = in.next()) {
    if (flag->isList()) continue;
    if (!out.empty()) out += ' ';
    out += flag->isNil() ? std::string_view{"NIL"} : std::string_view{flag->text};
  }
  return out;
}

}  // namespace quorvan
