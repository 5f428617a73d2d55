#pragma once

#include "docmodel/xml/tree_node.h"

namespace quorvan {

using NodeTest = std::function<bool(const TreeNode&)>;

// The tests borrow their texts. In a pattern, '*' stands for any text.
NodeTest hasTag(std::string_view tag);
NodeTest hasExactTagAndContent(std::string_view tag, std::string_view content);
NodeTest hasContentLike(std::string_view pattern);
NodeTest hasExactTagAndContentLike(std::string_view tag, std::string_view pattern);
NodeTest hasAttributeLike(std::optional<std::string_view> tag, std::string_view name,
                          std::string_view valuePattern, Case nameRule = Case::Sensitive);

// The first element of the subtree, in breadth-first order, that passes the test. With `after`, the search
// resumes behind that element, and finds nothing if it lies outside the subtree.
TreeNode* searchTree(TreeNode& top, const NodeTest& test, TreeNode* after = nullptr);

// The first of `record` and its following siblings whose first child with the tag has matching content.
TreeNode* findNextRecord(TreeNode& record, std::string_view tag, std::string_view pattern);

// The XML signatures of the subtree, nested ones included, in breadth-first order.
std::vector<TreeNode*> findSignatures(TreeNode& top);

// The contents of the elements with the tag (of all, for "" or "*"), with single blanks for all white space.
// Elements named in `skipTags`, which '|' separates, are not descended into.
std::string accumulateTagContent(TreeNode& top, std::string_view tag, std::string_view skipTags = {});

}  // namespace quorvan
