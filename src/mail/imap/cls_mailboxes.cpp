#include "mail/imap/cls_mailboxes.h"

#include "core/ascii.h"

namespace quorvan {

namespace {

// The flags of an entry, one by one, to `each`, which returns false to stop.
template <class Each>
void forEachFlag(const ImapMailboxEntry& entry, Each each) {
  std::string_view rest = entry.flags;
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const size_t end = std::min(rest.find(' '), rest.size());
    if (!each(rest.substr(0, end))) return;
    rest.remove_prefix(end);
  }
}

}  // namespace

const ImapMailboxEntry* ClsMailboxes::at(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) return nullptr;
  return &m_entries[static_cast<size_t>(index)];
}

bool ClsMailboxes::has(int index, std::string_view flag) const {
  const ImapMailboxEntry* entry = at(index);
  if (!entry) return false;
  bool found = false;
  forEachFlag(*entry, [&](std::string_view f) { return !(found = equalsIgnoreCase(f, flag)); });
  return found;
}

int ClsMailboxes::get_Count() const {
  const CritSecExitor lock{*this};
  return static_cast<int>(m_entries.size());
}

std::optional<XString> ClsMailboxes::GetName(int index) const {
  const CritSecExitor lock{*this};
  const ImapMailboxEntry* entry = at(index);
  if (!entry) return std::nullopt;
  return XString{entry->name};
}

int ClsMailboxes::GetNumFlags(int index) const {
  const CritSecExitor lock{*this};
  const ImapMailboxEntry* entry = at(index);
  int count = 0;
  if (entry) forEachFlag(*entry, [&](std::string_view) { return ++count > 0; });
  return count;
}

std::optional<XString> ClsMailboxes::GetNthFlag(int index, int flagIndex) const {
  const CritSecExitor lock{*this};
  const ImapMailboxEntry* entry = at(index);
  if (!entry || flagIndex < 0) return std::nullopt;
  std::optional<XString> found;
  forEachFlag(*entry, [&](std::string_view f) {
    if (flagIndex-- > 0) return true;
    found = XString{f};
    return false;
  });
  return found;
}

std::optional<XString> ClsMailboxes::GetFlags(int index) const {
  const CritSecExitor lock{*this};
  const ImapMailboxEntry* entry = at(index);
  if (!entry) return std::nullopt;
  return XString{std::string_view{entry->flags}.substr(entry->flags.empty() ? 0 : 1)};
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
  for (size_t i = 0; i < m_entries.size(); ++i) {
    if (m_entries[i].name == name.view()) return static_cast<int>(i);
  }
  return -1;
}

void ClsMailboxes::add(ImapMailboxEntry entry) {
  const CritSecExitor lock{*this};
  m_entries.push_back(std::move(entry));
}

}  // namespace quorvan
