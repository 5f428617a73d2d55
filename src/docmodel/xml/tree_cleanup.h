#pragma once

#include "docmodel/xml/tree_node.h"

namespace quorvan {

// What the children of an element are ordered by. A child that lacks the key has an empty one.
struct SortKey {
  enum class Source { Tag, Content, Attribute };

  Source source;
  std::string_view attributeName{};

  // When set, the key is read from each child's first child with this tag.
  std::optional<std::string_view> recordTag{};
  bool numeric = false;
};

// Children with equal keys keep their order.
void sortChildren(TreeNode& parent, const SortKey& key, bool ascending, Case rule);

// Applies to a whole subtree each of these that `directives` names, in any case: ContentTrimEnds,
// ContentTrimInside, AttrTrimEnds, AttrTrimInside, RemoveCtrl, LowercaseAttrs, LowercaseTags.
void scrubTree(TreeNode& top, std::string_view directives);

// Removes the outermost elements that have exactly this tag and returns their number. A root is counted but
// stays.
size_t pruneTag(TreeNode& top, std::string_view tag);

// Returns the number of elements that had the attribute.
size_t pruneAttribute(TreeNode& top, std::string_view name);

}  // namespace quorvan
