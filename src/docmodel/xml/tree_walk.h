#pragma once

#include <deque>

#include "docmodel/xml/tree_node.h"

namespace quorvan {

enum class Walk { IntoChildren, PastChildren, Stop };

// Visits a subtree level by level, its top first, and returns the element at which the visitor stopped. The
// visitor may remove children of the element it is given.
TreeNode* walkBreadthFirst(TreeNode& top, const std::invocable<TreeNode&> auto& visit) {
  std::deque<TreeNode*> parents;
  const auto stopsAt = [&](TreeNode& node) {
    const Walk next = visit(node);
    if (next == Walk::IntoChildren && node.getNumChildren() > 0) parents.push_back(&node);
    return next == Walk::Stop;
  };

  if (stopsAt(top)) return &top;
  for (; !parents.empty(); parents.pop_front()) {
    for (TreeNode* child : parents.front()->children()) {
      if (stopsAt(*child)) return child;
    }
  }
  return nullptr;
}

void forEachNode(TreeNode& top, const std::invocable<TreeNode&> auto& visit) {
  walkBreadthFirst(top, [&](TreeNode& node) {
    visit(node);
    return Walk::IntoChildren;
  });
}

}  // namespace quorvan
