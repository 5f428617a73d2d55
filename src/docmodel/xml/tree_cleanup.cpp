/*
 * Sorts, scrubs and prunes the elements of a subtree in place. Sorting reads one key per child
 * into a list, orders that list and hands the new order to the parent in one step. Scrubbing turns
 * the directives into flags once and then applies them to the nodes it walks. Pruning walks the
 * same way and returns how many elements it affected.
 */
#include "docmodel/xml/tree_cleanup.h"

#include <algorithm>

#include "core/numbers.h"
#include "core/string_ops.h"
#include "docmodel/xml/tree_walk.h"

namespace quorvan {

namespace {

struct SortEntry {
  int number;
  std::string_view text;
  TreeNode* node;
};

std::string_view keyText(const TreeNode& child, const SortKey& key) {
  // With a record tag the key comes from inside the child, and a child without such an element
  // gets an empty key. It then sorts as empty text, or as 0 when the key is numeric.
  const TreeNode* holder = key.recordTag ? child.getChildWithTag(*key.recordTag) : &child;
  if (!holder) return {};

  if (key.source == SortKey::Source::Tag) return holder->getTag();
  if (key.source == SortKey::Source::Content) return holder->storedContent();
  return holder->getAttributeValue(key.attributeName).value_or("");
}

struct TextScrub {
  bool trimEnds;
  bool trimInside;
  bool removeCtrl;

  void apply(std::string& text) const {
    if (trimEnds) trimWhitespace(text);
    if (trimInside) collapseWhitespace(text);
    if (removeCtrl) removeCtrlChars(text);
  }

  void apply(NodeText& stored) const {
    if (!trimEnds && !trimInside && !removeCtrl) return;
    std::string text{stored.view()};
    apply(text);
    // Assigning only on a real change lets untouched content stay in the arena instead of getting
    // a buffer of its own.
    if (text != stored.view()) stored.assign(text);
  }
};

void scrubAttribute(XmlAttribute& attribute, const TextScrub& scrub, bool lowercaseName) {
  if (lowercaseName) toLowerCase(attribute.name);
  if (!scrub.trimEnds && !scrub.trimInside) return;

  // A value is replaced only when it gets shorter, so a lone tab or line break survives.
  std::string value = attribute.value;
  scrub.apply(value);
  if (value.size() < attribute.value.size()) attribute.value = std::move(value);
}

}  // namespace

void sortChildren(TreeNode& parent, const SortKey& key, bool ascending, Case rule) {
  std::vector<SortEntry> entries;
  entries.reserve(parent.getNumChildren());
  for (TreeNode* child : parent.children()) {
    const std::string_view text = keyText(*child, key);
    // The entry holds a view of text that belongs to the tree, so the tree must not change until
    // the sort is done.
    entries.push_back({key.numeric ? parseDecimalInt(text) : 0, text, child});
  }

  const auto isLess = [&](const SortEntry& a, const SortEntry& b) {
    if (key.numeric) return a.number < b.number;
    return rule == Case::Ignore ? compareIgnoreCase(a.text, b.text) < 0 : a.text < b.text;
  };
  // Descending order swaps the arguments instead of reversing the result, which would also reverse
  // children with equal keys.
  std::ranges::stable_sort(
      entries, [&](const auto& a, const auto& b) { return ascending ? isLess(a, b) : isLess(b, a); });

  std::vector<TreeNode*> order(entries.size());
  std::ranges::transform(entries, order.begin(), &SortEntry::node);
  parent.reorderChildren(std::move(order));
}

void scrubTree(TreeNode& top, std::string_view directives) {
  const auto given = [&](std::string_view keyword) { return containsSubstringNoCase(directives, keyword); };
  const TextScrub content{given("contenttrimends"), given("contenttriminside"), given("removectrl")};
  const TextScrub values{given("attrtrimends"), given("attrtriminside"), given("removectrl")};
  const bool lowercaseAttrs = given("lowercaseattrs");
  const bool lowercaseTags = given("lowercasetags");

  forEachNode(top, [&](TreeNode& node) {
    content.apply(node.editStoredContent());
    if (lowercaseTags) node.setTag(toLowerAscii(node.getTag()));
    // Looking at the read-only attributes first avoids asking for editable ones on an element that
    // has none.
    if (node.attributes().size() == 0) return;

    for (XmlAttribute& attribute : node.editAttributes().all())
      scrubAttribute(attribute, values, lowercaseAttrs);
  });
}

size_t pruneTag(TreeNode& top, std::string_view tag) {
  // When the top itself matches, it counts as the one outermost element and nothing below it is
  // examined.
  if (top.getTag() == tag) {
    top.removeFromTree();
    return 1;
  }

  size_t count = 0;
  forEachNode(top, [&](TreeNode& node) {
    count += node.removeChildrenIf([&](const TreeNode& child) { return child.getTag() == tag; });
  });
  return count;
}

size_t pruneAttribute(TreeNode& top, std::string_view name) {
  size_t count = 0;
  forEachNode(top, [&](TreeNode& node) {
    // Counts elements and not attributes, so an element that has the name twice adds 1.
    if (node.attributes().size() > 0 && node.editAttributes().removeAllNamed(name)) ++count;
  });
  return count;
}

}  // namespace quorvan
