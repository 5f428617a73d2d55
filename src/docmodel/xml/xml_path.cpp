/*
 * Walks from one tree node to another along a text path, one segment between bars at a time.
 * `navigatePath` cuts the path and hands each segment to `step`, which tells the kind of move by
 * how the segment begins or by a bracket in it, and calls the matching helper. A null node means
 * that the move failed, and it ends the walk. Only index and tag steps can add a child, and only
 * with `create`. `tagPathOf` goes the other way and writes the path of a given node.
 */
#include "docmodel/xml/xml_path.h"

#include <algorithm>

#include "core/log_base.h"
#include "core/numbers.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "docmodel/text_scanner.h"
#include "docmodel/xml/tree_search.h"

namespace quorvan {

namespace {

constexpr std::string_view noSuchChild = "No child with this tag.";
constexpr size_t searchPrefixLength = 3;

// Needs a node that has a parent. The only child with its tag is named by the tag alone; otherwise
// the count of earlier siblings with that tag is its zero-based index, so under the children a, b,
// a the last one is "a[1]".
std::string stepTo(const TreeNode& node) {
  const std::string& tag = node.getTag();
  if (node.getParent()->numChildrenHavingTag(tag) == 1) return tag;

  const auto earlier = node.getParent()->children().first(node.getIndexInParent());
  return tag + '[' + std::to_string(std::ranges::count(earlier, tag, &TreeNode::getTag)) + ']';
}

}  // namespace

TreeNode* XmlPath::navigatePath(TreeNode& from, std::string_view path, bool create) const {
  LogContextExitor context{m_log, "navigatePath"};
  trace("path", path);

  TreeNode* node = &from;
  // Empty segments are passed over, so "a||b" leads where "a|b" does, and an empty path gives
  // `from` itself.
  for (TextScanner in{path}; node && !in.atEnd(); in.skip('|')) {
    const std::string_view segment = in.takeUntil('|');
    if (!segment.empty()) node = step(*node, segment, create);
  }
  return node;
}

TreeNode* XmlPath::findChildNode(TreeNode& from, std::string_view path) const {
  return containsAnyOf(path, "|[") ? navigatePath(from, path) : from.getChildWithTag(path);
}

XmlPath::Split XmlPath::splitTagPath(TreeNode& from, std::string_view path) const {
  path = trimmed(path);
  // A last step with an index cannot be handed back as a plain tag, so the whole path is resolved
  // here.
  if (path.ends_with(']')) return {findChildNode(from, path), std::nullopt, path};

  const auto parts = separateAtLast(path, "|");
  if (!parts) return {&from, path, {}};
  // "a|b|c" gives the node at "a|b" and the last tag "c". The node is null when the leading part
  // is not found, though the last tag is still set.
  return {findChildNode(from, parts->before), parts->after, parts->before};
}

TreeNode* XmlPath::step(TreeNode& node, std::string_view segment, bool create) const {
  trace("cmd", segment);

  if (segment == "..") return require(node.getParent(), "no parent element.");
  if (segment == "++") return require(node.getNextSibling(), "no next sibling.");
  if (segment == "--") return require(node.getPrevSibling(), "no previous sibling.");

  // The searches come before the tests for '[' and '{', so that their patterns may hold these
  // characters. They cannot hold '|', where the path was already cut.
  if (segment.starts_with("/T/")) {
    return require(searchTree(node, hasTag(segment.substr(searchPrefixLength))),
                   "No descendent with this tag.");
  }
  if (segment.starts_with("/C/")) return contentSearchStep(node, segment.substr(searchPrefixLength));
  if (segment.starts_with("/A/")) return attributeSearchStep(node, segment);

  if (const auto parts = separateAt(segment, "["))
    return indexStep(node, trimmed(parts->before), parts->after, create);
  if (containsChar(segment, '{')) return contentStep(node, segment);
  // `front` needs a segment that is not empty, which `navigatePath` sees to. No XML name begins
  // with a digit, so a number cannot hide a tag.
  if (isDigit(segment.front())) return require(node.getChild(toIndex(parseDecimalInt(segment))), noSuchChild);
  return tagStep(node, segment, 0, create);
}

TreeNode* XmlPath::contentSearchStep(TreeNode& node, std::string_view arguments) const {
  const auto [tag, pattern] = separateAt(arguments, ",").value_or(TextHalves{arguments, {}});
  trace("tag", tag);
  trace("content", pattern);
  return require(searchTree(node, hasExactTagAndContentLike(tag, pattern)),
                 "No descendent with this tag and content.");
}

TreeNode* XmlPath::attributeSearchStep(TreeNode& node, std::string_view segment) const {
  const TextPieces arguments = splitLimited(segment.substr(searchPrefixLength), ',', 3);
  // Unlike the other failures, this one is logged without asking for verbose mode.
  if (arguments.size() < 3) {
    m_log.logData("InvalidCmd", segment);
    return nullptr;
  }

  trace("tag", arguments[0]);
  trace("attrName", arguments[1]);
  trace("attrValue", arguments[2]);
  return require(searchTree(node, hasAttributeLike(arguments[0], arguments[1], arguments[2])),
                 "No descendent with this tag and attribute + value.");
}

TreeNode* XmlPath::indexStep(TreeNode& node, std::string_view tag, std::string_view indexText,
                             bool create) const {
  if (indexText.starts_with('*') && !create) return nullptr;

  const auto index = readIndex(indexText);
  if (!index) return require(nullptr, "Invalid array index.");
  // Compares with the number of all children, which the children with one tag cannot exceed: under
  // 3 children "a[3]" ends here, with nothing logged. With `create` the step goes on, since the
  // child may yet be added.
  if (!create && toIndex(*index) >= node.getNumChildren()) return nullptr;

  trace("cmdWithoutIndex", tag);
  trace("idx", std::to_string(*index));
  if (tag.empty()) return require(node.getChild(toIndex(*index)), noSuchChild);
  return tagStep(node, tag, toIndex(*index), create);
}

std::optional<int> XmlPath::readIndex(std::string_view text) const {
  if (text.empty()) return std::nullopt;
  if (text.front() == '*') return 0;
  // Only the first character is looked up as a named index, and before any digits are read.
  if (const auto named = m_indexes.named(text.front())) return named;

  const std::string_view digits = trimmedLeft(text, " \t+-");
  if (digits.empty() || !isDigit(digits.front())) return std::nullopt;
  return parseDecimalInt(text);
}

TreeNode* XmlPath::contentStep(TreeNode& node, std::string_view segment) const {
  const std::string_view content = getBetween(segment, "{", "}").value_or("");
  trace("cmdWithoutContent", getBefore(segment, "{"));
  trace("cmdContent", content);

  return require(node.findChild([&](const TreeNode& child) { return child.contentEquals(content); }),
                 "No child with this content.");
}

// Adds at most one child, whatever `n` is: "a[5]" under a node with a single a appends one more,
// which is then "a[1]".
TreeNode* XmlPath::tagStep(TreeNode& node, std::string_view tag, size_t n, bool create) const {
  TreeNode* child = node.getNthChildWithTag(n, tag);
  return !child && create ? &node.appendNewChild(tag) : require(child, noSuchChild);
}

TreeNode* XmlPath::require(TreeNode* found, std::string_view otherwise) const {
  if (!found && m_log.isVerbose()) m_log.logError(otherwise);
  return found;
}

void XmlPath::trace(std::string_view tag, std::string_view value) const {
  if (m_log.isVerbose()) m_log.logData(tag, value);
}

std::string tagPathOf(const TreeNode& node) {
  std::vector<std::string> steps;
  // Climbs until a node has no parent, so the root adds no step and its own path is empty. The
  // steps come out last first, hence the reversal.
  for (const TreeNode* at = &node; at->getParent(); at = at->getParent()) steps.push_back(stepTo(*at));

  std::ranges::reverse(steps);
  return join(steps, "|");
}

}  // namespace quorvan
