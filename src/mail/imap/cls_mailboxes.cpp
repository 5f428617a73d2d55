#include "mail/imap/cls_mailboxes.h"

#include "core/ascii.h"

namespace quorvan {

namespace {

// The flags of an entry, one by one, to `each`, which returns false to stop.
template <class Each>
void forEachFlag(std::string_view flags, Each each) {
  std::string_view rest = flags;
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const size_t end = std::min(rest.find(' '), rest.size());
    if (!each(rest.substr(0, end))) return;
    rest.remove_prefix(end);
  }
}

}  // namespace

std::optional<ClsMailboxes::View> ClsMailboxes::at(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_ends.size()) return std::nullopt;
  const size_t i = static_cast<size_t>(index);
  const size_t start = i == 0 ? 0 : m_ends[i - 1].flags;
  const std::string_view text = m_text;
  return View{text.substr(start, m_ends[i].name - start),
              text.substr(m_ends[i].name, m_ends[i].flags - m_ends[i].name)};
}

bool ClsMailboxes::has(int index, std::string_view flag) const {
  const std::optional<View> entry = at(index);
  if (!entry) return false;
  bool found = false;
  forEachFlag(entry->flags, [&](std::string_view f) { return !(found = equalsIgnoreCase(f, flag)); });
  return found;
}

int ClsMailboxes::get_Count() const {
  const CritSecExitor lock{*this};
  return static_cast<int>(m_ends.size());
}

std::optional<XString> ClsMailboxes::GetName(int index) const {
  const CritSecExitor lock{*this};
  const std::optional<View> entry = at(index);
  if (!entry) return std::nullopt;
  return XString{entry->name};
}

int ClsMailboxes::GetNumFlags(int index) const {
  const CritSecExitor lock{*this};
  const std::optional<View> entry = at(index);
  int count = 0;
  if (entry) forEachFlag(entry->flags, [&](std::string_view) { return ++count > 0; });
  return count;
}

std::optional<XString> ClsMailboxes::GetNthFlag(int index, int flagIndex) const {
  const CritSecExitor lock{*this};
  const std::optional<View> entry = at(index);
  if (!entry || flagIndex < 0) return std::nullopt;
  std::optional<XString> found;
  forEachFlag(entry->flags, [&](std::string_view f) {
    if (flagIndex-- > 0) return true;
    found = XString{f};
    return false;
  });
  return found;
}

std::optional<XString> ClsMailboxes::GetFlags(int index) const {
  const CritSecExitor lock{*this};
  const std::optional<View> entry = at(index);
  if (!entry) return std::nullopt;
  return XString{entry->flags.substr(entry->flags.empty() ? 0 : 1)};
}

bool ClsMailboxes::HasFlag(int index, const XString& flag) const {
  const CritSecExitor lock{*this};
  return has(index, flag.view());
}

bool ClsMailboxes::HasInferiors(int index) const {
  const CritSecExitor lock{*this};
  return at(index) && !has(index, "\\Noinferiors") && !has(index, "\\HasNoChildren");
}

bool ClsMailboxes::IsMarked(int index) const {
  const CritSecExitor lock{*this};
  return has(index, "\\Marked");
}

bool ClsMailboxes::IsSelectable(int index) const {
  const CritSecExitor lock{*this};
  return at(index) && !has(index, "\\Noselect") && !has(index, "\\NonExistent");
}

int ClsMailboxes::GetMailboxIndex(const XString& name) const {
  const CritSecExitor lock{*this};
  for (size_t i = 0; i < m_ends.size(); ++i) {
    if (at(static_cast<int>(i))->name == name.view()) return static_cast<int>(i);
  }
  return -1;
}

void ClsMailboxes::add(const ImapMailboxEntry& entry) {
  const CritSecExitor lock{*this};
  m_text += entry.name;
  const size_t nameEnd = m_text.size();
  m_text += entry.flags;
  m_ends.push_back({nameEnd, m_text.size()});
}

}  // namespace quorvan
