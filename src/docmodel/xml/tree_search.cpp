/*
 * Finds elements in a subtree by tests that callers combine with one search, and gathers
 * signatures and text from it. The searches go breadth-first through the walkers of tree_walk.h,
 * except for findNextRecord(), which follows siblings. A NodeTest holds views of the texts it was
 * made from, so those must outlive it. searchTree() keeps no state between calls: a caller resumes
 * by passing the last hit as `after`.
 */
#include "docmodel/xml/tree_search.h"

#include <algorithm>

#include "core/split.h"
#include "core/string_ops.h"
#include "docmodel/xml/tree_walk.h"
#include "docmodel/xml/xml_syntax.h"

namespace quorvan {

namespace {

// The next element that lies as deep below `top` as `from` does.
TreeNode* nextOnLevel(const TreeNode& top, const TreeNode& from) {
  // Counts how far the climb has risen above the wanted level. With top holding a(a1), b and
  // c(c1), the search from a1 climbs to a, passes b, which has no children, and goes down from c
  // to c1. `from` must lie in the subtree of `top`, where the climb ends.
  size_t levelsAbove = 0;

  for (const TreeNode* node = &from; node != &top;) {
    TreeNode* next = node->getNextSibling();
    if (!next) {
      node = node->getParent();
      ++levelsAbove;
      continue;
    }

    for (; levelsAbove > 0 && next->getNumChildren() > 0; --levelsAbove) next = next->getFirstChild();
    if (levelsAbove == 0) return next;
    node = next;
  }
  return nullptr;
}

bool isSignatureElement(const TreeNode& node) {
  const std::string_view tag = node.getTag();
  const std::string_view localName = xmlLocalName(tag);
  if (localName != "Signature") return false;

  // The prefix keeps its colon: "ds:Signature" gives "ds:". The two children are accepted with
  // that prefix or with none.
  const std::string prefix{tag.substr(0, tag.size() - localName.size())};
  const auto has = [&](const char* name) {
    return node.getChildWithTag(prefix + name) || node.getChildWithTag(name);
  };
  return has("SignedInfo") && has("SignatureValue");
}

}  // namespace

NodeTest hasTag(std::string_view tag) {
  return [=](const TreeNode& node) { return node.tagMatches(tag); };
}

// The tag is compared as it stands, so "*:" has no special meaning here, unlike in hasTag().
NodeTest hasExactTagAndContent(std::string_view tag, std::string_view content) {
  return [=](const TreeNode& node) { return node.getTag() == tag && node.contentEquals(content); };
}

NodeTest hasContentLike(std::string_view pattern) {
  return [=](const TreeNode& node) { return node.contentMatches(pattern); };
}

NodeTest hasExactTagAndContentLike(std::string_view tag, std::string_view pattern) {
  return [=](const TreeNode& node) { return node.getTag() == tag && node.contentMatches(pattern); };
}

// Without a tag, elements of any name qualify.
NodeTest hasAttributeLike(std::optional<std::string_view> tag, std::string_view name,
                          std::string_view valuePattern, Case nameRule) {
  return [=](const TreeNode& node) {
    return (!tag || node.tagMatches(*tag)) && node.attributes().hasMatchingAttr(name, valuePattern, nameRule);
  };
}

TreeNode* searchTree(TreeNode& top, const NodeTest& test, TreeNode* after) {
  if (after) {
    if (after != &top && !top.isAncestorOf(*after)) return nullptr;

    // The rest of the level is found from the tree itself, so a loop over all hits starts afresh only once
    // per level.
    while (TreeNode* next = nextOnLevel(top, *after)) {
      if (test(*next)) return next;
      after = next;
    }
  }

  // With `after` set, it is now the last element of its level. The walk passes over everything up
  // to and including it without testing, so the first element tested is the first of the next
  // level.
  return walkBreadthFirst(top, [&](const TreeNode& node) {
    if (!after) return test(node) ? Walk::Stop : Walk::IntoChildren;
    if (&node == after) after = nullptr;
    return Walk::IntoChildren;
  });
}

// A record without the field is passed over. Since `record` itself is tested, a caller that wants
// the next hit passes the sibling behind the last one.
TreeNode* findNextRecord(TreeNode& record, std::string_view tag, std::string_view pattern) {
  for (TreeNode* candidate = &record; candidate; candidate = candidate->getNextSibling()) {
    const TreeNode* field = candidate->getChildWithTag(tag);
    if (field && field->contentMatches(pattern)) return candidate;
  }
  return nullptr;
}

std::vector<TreeNode*> findSignatures(TreeNode& top) {
  std::vector<TreeNode*> signatures;
  forEachNode(top, [&](TreeNode& node) {
    if (isSignatureElement(node)) signatures.push_back(&node);
  });
  return signatures;
}

std::string accumulateTagContent(TreeNode& top, std::string_view tag, std::string_view skipTags) {
  tag = trimmed(tag);
  const bool anyTag = tag.empty() || tag == "*";
  const TextPieces skipped = split(skipTags, '|');

  std::string text;
  walkBreadthFirst(top, [&](const TreeNode& node) {
    // The blank keeps neighbouring texts apart, and the last one is trimmed below. A skipped
    // element still adds its own content if its tag fits; only its descendants are left out.
    if (anyTag || node.getTag() == tag) text.append(node.getContent()).append(" ");
    return std::ranges::find(skipped, node.getTag()) == skipped.end() ? Walk::IntoChildren
                                                                      : Walk::PastChildren;
  });

  trimWhitespace(text);
  collapseWhitespace(text);
  return text;
}

}  // namespace quorvan
