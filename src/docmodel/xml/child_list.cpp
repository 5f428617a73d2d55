#include "docmodel/xml/child_list.h"

#include <algorithm>

#include "docmodel/xml/node_arena.h"
#include "docmodel/xml/tree_node.h"

namespace quorvan {

namespace {

constexpr size_t maxScannedChildren = 32;
constexpr size_t maxRememberedTags = 8;

}  // namespace

ChildList* ChildList::createIn(NodeArena& arena, std::span<TreeNode* const> nodes) {
  auto* list = new (arena.allocate(sizeof(ChildList), alignof(ChildList))) ChildList;
  list->m_arena = &arena;
  arena.addRef();
  list->m_nodes.assign(nodes.begin(), nodes.end());
  return list;
}

void ChildList::operator delete(ChildList* list, std::destroying_delete_t) {
  NodeArena* const arena = list->m_arena;
  list->~ChildList();
  if (arena) {
    arena->release();
  } else {
    ::operator delete(list);
  }
}

std::vector<TreeNode*>& ChildList::edit() {
  forgetTags();
  return m_nodes;
}

void ChildList::append(TreeNode* child) {
  m_nodes.push_back(child);
  for (TagMatches& matches : m_byTag) {
    if (child->tagMatches(matches.tag)) matches.nodes.push_back(child);
  }
}

TreeNode* ChildList::nthWithTag(size_t n, std::string_view tag) const {
  size_t seen = 0;
  for (TreeNode* child : nodes().first(std::min(m_nodes.size(), maxScannedChildren))) {
    if (child->tagMatches(tag) && seen++ == n) return child;
  }
  if (m_nodes.size() <= maxScannedChildren) return nullptr;

  const auto& matches = matchesOf(tag);
  return n < matches.size() ? matches[n] : nullptr;
}

size_t ChildList::countWithTag(std::string_view tag) const {
  if (m_nodes.size() > maxScannedChildren) return matchesOf(tag).size();
  return std::ranges::count_if(m_nodes, [&](const TreeNode* child) { return child->tagMatches(tag); });
}

const std::vector<TreeNode*>& ChildList::matchesOf(std::string_view tag) const {
  const auto known = std::ranges::find(m_byTag, tag, &TagMatches::tag);
  if (known != m_byTag.end()) return known->nodes;

  TagMatches matches{std::string{tag}, {}};
  std::ranges::copy_if(m_nodes, std::back_inserter(matches.nodes),
                       [&](const TreeNode* child) { return child->tagMatches(tag); });

  if (m_byTag.size() == maxRememberedTags) m_byTag.erase(m_byTag.begin());
  return m_byTag.emplace_back(std::move(matches)).nodes;
}

}  // namespace quorvan
