#pragma once

#include "docmodel/path_indexes.h"
#include "docmodel/xml/tree_node.h"

namespace quorvan {

class LogBase;

// Resolves tag paths: steps separated by '|', each of which is one of
//
//   tag  tag[2]  tag[i]  [2]  2  {content}      a child ("*:tag" matches under any prefix)
//   ..  ++  --                                  the parent, the next or the previous sibling
//   /T/tag  /C/tag,pattern  /A/tag,name,pattern  a breadth-first search
//
// Why a step failed is logged only in verbose mode.
class XmlPath {
public:
  // Where a path leads when its last step, if that has no index, is left for the caller to look for.
  struct Split {
    TreeNode* node;
    std::optional<std::string_view> lastTag;
    std::string_view resolvedPart;
  };

  XmlPath(const PathIndexes& indexes, LogBase& log) : m_indexes{indexes}, m_log{log} {}

  // With `create`, a step that names a missing tag adds one child, which stays even if a later step fails.
  TreeNode* navigatePath(TreeNode& from, std::string_view path, bool create = false) const;

  // Takes a text without '|' and '[' for the tag of a child, whatever it looks like.
  TreeNode* findChildNode(TreeNode& from, std::string_view path) const;

  Split splitTagPath(TreeNode& from, std::string_view path) const;

private:
  TreeNode* step(TreeNode& node, std::string_view segment, bool create) const;
  TreeNode* contentSearchStep(TreeNode& node, std::string_view arguments) const;
  TreeNode* attributeSearchStep(TreeNode& node, std::string_view segment) const;
  TreeNode* indexStep(TreeNode& node, std::string_view tag, std::string_view indexText, bool create) const;
  TreeNode* contentStep(TreeNode& node, std::string_view segment) const;
  TreeNode* tagStep(TreeNode& node, std::string_view tag, size_t n, bool create) const;
  std::optional<int> readIndex(std::string_view text) const;
  TreeNode* require(TreeNode* found, std::string_view otherwise) const;
  void trace(std::string_view tag, std::string_view value) const;

  const PathIndexes m_indexes;
  LogBase& m_log;
};

// The path that leads from the root to the element.
std::string tagPathOf(const TreeNode& node);

}  // namespace quorvan
