#pragma once

#include <string>
#include <vector>

#include "runtime/cls_base.h"

namespace quorvan {

struct ImapMailboxEntry {
  std::string name;   // decoded to UTF-8
  std::string flags;  // the flags, atoms, each after one space
};

// The class `Mailboxes`: the answer to one LIST or LSUB.
class ClsMailboxes final : public ClsBase {
public:
  int get_Count() const;
  std::optional<XString> GetName(int index) const;
  int GetNumFlags(int index) const;
  std::optional<XString> GetNthFlag(int index, int flagIndex) const;
  std::optional<XString> GetFlags(int index) const;
  bool HasFlag(int index, const XString& flag) const;
  bool HasInferiors(int index) const;
  bool IsMarked(int index) const;
  bool IsSelectable(int index) const;
  int GetMailboxIndex(const XString& name) const;

  void add(ImapMailboxEntry entry);
  void reserve(size_t count) { m_entries.reserve(count); }

private:
  const ImapMailboxEntry* at(int index) const;
  bool has(int index, std::string_view flag) const;

  std::vector<ImapMailboxEntry> m_entries;
};

}  // namespace quorvan
