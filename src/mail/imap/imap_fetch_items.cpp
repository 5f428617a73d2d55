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

const ImapValue* FetchItems::find(std::string_view name) const {
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (pairs[i].kind == ImapValue::Kind::Atom && equalsIgnoreCase(pairs[i].text, name)) return &pairs[i + 1];
  }
  return nullptr;
}

std::optional<uint32_t> FetchItems::uid() const {
  return number("UID");
}

std::optional<uint32_t> FetchItems::number(std::string_view name) const {
  const ImapValue* v = find(name);
  return v && v->kind == ImapValue::Kind::Atom ? parseImapNumber(v->text) : std::nullopt;
}

std::optional<FetchItems> parseFetch(std::string_view line) {
  // A body structure nested too deeply to describe does not hide the message's other items.
  ImapTokenizer in{line, true};
  const std::optional<ImapValue> star = in.next();
  const std::optional<ImapValue> number = in.next();
  const std::optional<ImapValue> word = in.next();
  if (!star || !star->isAtom("*") || !number || !word || !word->isAtom("FETCH")) return std::nullopt;
  std::optional<ImapValue> list = in.next();
  const std::optional<uint32_t> sequence = parseImapNumber(number->text);
  if (!list || !list->isList() || !sequence || list->items.size() % 2 != 0) return std::nullopt;
  return FetchItems{*sequence, std::move(list->items)};
}

std::vector<std::string> flagWords(const ImapValue& flags) {
  std::vector<std::string> out;
  if (!flags.isList()) return out;
  // NIL is an atom like any other in a flag list.
  for (const ImapValue& flag : flags.items) {
    if (flag.isNil()) {
      out.emplace_back("NIL");
    } else if (!flag.isList()) {
      out.push_back(flag.text);
    }
  }
  return out;
}

}  // namespace quorvan
