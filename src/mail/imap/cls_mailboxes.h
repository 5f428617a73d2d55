#pragma once

#include <optional>
#include <string>
#include <string_view>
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

  void add(const ImapMailboxEntry& entry);
  // Room for `count` entries whose names and flags take about `bytes`.
  void reserve(size_t count, size_t bytes) {
    m_ends.reserve(count);
    m_text.reserve(bytes);
  }

private:
  struct View {
    std::string_view name, flags;
  };
  std::optional<View> at(int index) const;
  bool has(int index, std::string_view flag) const;

  // The name and the flags of every entry, end to end, and where each of them ends: a list of many mailboxes
  // takes little beside their text.
  struct Ends {
    size_t name = 0;
    size_t flags = 0;
  };
  std::string m_text;
  std::vector<Ends> m_ends;
};

}  // namespace quorvan
