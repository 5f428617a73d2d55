#include "mail/imap/cls_mailboxes.h"

#include "core/ascii.h"

namespace quorvan {

const ImapMailboxEntry* ClsMailboxes::at(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) return nullptr;
  return &m_entries[static_cast<size_t>(index)];
}

bool ClsMailboxes::has(int index, std::string_view flag) const {
  const ImapMailboxEntry* entry = at(index);
  if (!entry) return false;
  for (const std::string& f : entry->flags) {
    if (equalsIgnoreCase(f, flag)) return true;
  }
  return false;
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
  return entry ? static_cast<int>(entry->flags.size()) : 0;
}

std::optional<XString> ClsMailboxes::GetNthFlag(int index, int flagIndex) const {
  const CritSecExitor lock{*this};
  const ImapMailboxEntry* entry = at(index);
  if (!entry || flagIndex < 0 || static_cast<size_t>(flagIndex) >= entry->flags.size()) return std::nullopt;
  return XString{entry->flags[static_cast<size_t>(flagIndex)]};
}

std::optional<XString> ClsMailboxes::GetFlags(int index) const {
  const CritSecExitor lock{*this};
  const ImapMailboxEntry* entry = at(index);
  if (!entry) return std::nullopt;
  std::string out;
  for (const std::string& f : entry->flags) {
    if (!out.empty()) out += ' ';
    out += f;
  }
  return XString{std::move(out)};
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
