#pragma once

#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "runtime/cls_base.h"

namespace quorvan {

// Runs of consecutive numbers as "a:b", joined by commas.
std::string compactIdText(std::span<const uint32_t> ids);

// The class `MessageSet`: message numbers, UIDs or sequence numbers, in the order they were added. It never
// sorts; a hash set beside the list answers `ContainsId`, made when a member first needs it, so that a set
// made from a long SEARCH answer takes no more than its list. `InsertId` adds an id only once, while a
// compact text is taken as it stands, duplicates included.
class ClsMessageSet final : public ClsBase {
public:
  int get_Count() const;
  bool get_HasUids() const;
  void put_HasUids(bool uids);

  int GetId(int index) const;
  void InsertId(uint32_t id);
  void RemoveId(uint32_t id);
  bool ContainsId(uint32_t id) const;
  XString ToCommaSeparatedStr() const;
  XString ToCompactString() const;
  bool FromCompactString(const XString& text);
  // Forgets the ids, as FromCompactString does first.
  void unload();

  void setIds(std::vector<uint32_t> ids, bool uids);
  std::vector<uint32_t> ids() const;
  // Runs of consecutive numbers as "a:b", joined by commas; pieces of at most `limit` bytes.
  std::vector<std::string> toCompactStrings(size_t limit) const;

private:
  const std::unordered_set<uint32_t>& present() const;

  std::vector<uint32_t> m_ids;
  mutable std::unordered_set<uint32_t> m_present;
  mutable bool m_indexed = true;
  bool m_uids = true;
};

}  // namespace quorvan
