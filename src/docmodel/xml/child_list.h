#pragma once

#include <new>
#include <span>
#include <string>
#include <vector>

namespace quorvan {

class NodeArena;
class TreeNode;

// The children of one element. A long list remembers which children have the tags that were last asked for,
// so that a loop over item[i] takes linear time.
class ChildList {
public:
  ChildList() = default;

  // A parsed list, which keeps the arena alive.
  static ChildList* createIn(NodeArena& arena, std::span<TreeNode* const> nodes);

  ChildList(const ChildList&) = delete;
  ChildList& operator=(const ChildList&) = delete;

  static void operator delete(ChildList* list, std::destroying_delete_t);

  std::span<TreeNode* const> nodes() const { return m_nodes; }

  // For any change but an append.
  std::vector<TreeNode*>& edit();

  void append(TreeNode* child);

  // To be called when the tag of a child changes.
  void forgetTags() { m_byTag.clear(); }

  // The tag may begin with "*:".
  TreeNode* nthWithTag(size_t n, std::string_view tag) const;
  size_t countWithTag(std::string_view tag) const;

private:
  struct TagMatches {
    std::string tag;
    std::vector<TreeNode*> nodes;
  };

  const std::vector<TreeNode*>& matchesOf(std::string_view tag) const;

  std::vector<TreeNode*> m_nodes;
  mutable std::vector<TagMatches> m_byTag;
  NodeArena* m_arena = nullptr;
};

}  // namespace quorvan
