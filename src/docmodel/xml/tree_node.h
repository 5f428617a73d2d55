#pragma once

#include <functional>
#include <memory>

#include "docmodel/xml/child_list.h"
#include "docmodel/xml/node_text.h"
#include "docmodel/xml/tree_info.h"

namespace quorvan {

// A handle that keeps an element alive, and with it the tree that the element belongs to at the time.
class TreeNodeRef {
public:
  explicit TreeNodeRef(TreeNode& node);

  TreeNodeRef(const TreeNodeRef& other) : TreeNodeRef{*other} {}

  TreeNodeRef& operator=(TreeNodeRef other) noexcept {
    std::swap(m_node, other.m_node);
    return *this;
  }

  ~TreeNodeRef();

  TreeNode& operator*() const { return *m_node; }

  TreeNode* operator->() const { return m_node; }

private:
  TreeNode* m_node;
};

// An XML element: a tag, attributes, one text and child elements. Nothing here recurses, so depth costs no
// stack, and nothing locks: see ClsXml for trees that threads share.
class TreeNode {
public:
  static constexpr size_t endIndex = SIZE_MAX;

  // The root of a new document.
  static TreeNodeRef createRoot(std::string_view tag);

  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;

  TreeInfo& tree() const { return *m_tree; }

  // The tag, which is cleaned when it is set. A wanted tag that begins with "*:" matches under any prefix.

  const std::string& getTag() const { return *m_tag; }

  void setTag(std::string_view tag);
  bool tagMatches(std::string_view wanted, Case rule = Case::Sensitive) const;

  // The content. It is stored as it stands between the tags, which is escaped unless the node is CDATA; the
  // members that do not say "stored" take and give plain text.

  std::string getContent() const;
  void setContent(std::string_view text);
  void appendContent(std::string_view text);
  int getContentInt() const;

  bool hasContent() const { return !m_content.empty(); }

  std::string_view storedContent() const { return m_content; }

  NodeText& editStoredContent() { return m_content; }

  // For parsers: appends stored text, in the arena of the element if it has one.
  void appendParsedText(std::string_view text) {
    if (m_arena) {
      m_content.appendIn(*m_arena, text);
    } else {
      m_content.append(text);
    }
  }

  bool getCdata() const { return m_cdata; }

  // CDATA content is plain text, in which a line break that a character reference beside a section gave is
  // no longer told from layout. The parser notes one, for a reader that trims layout but not such a break;
  // setting the content clears the note.
  bool hasReferencedBreak() const { return m_referencedBreak; }
  void noteReferencedBreak() { m_referencedBreak = true; }

  // The plain text stays the same.
  void setCdata(bool cdata);
  void copyContentFrom(const TreeNode& other);

  bool contentEquals(std::string_view text) const;

  // '*' stands for any text. A node without content matches no pattern.
  bool contentMatches(std::string_view pattern, Case rule = Case::Sensitive) const;

  // Attributes.

  const AttributeSet& attributes() const;
  AttributeSet& editAttributes();

  std::optional<std::string_view> getAttributeValue(std::string_view name) const {
    return attributes().getAttributeValue(name);
  }

  // Navigation. What is not there is null.

  TreeNode& getRoot() const { return *m_tree->m_root; }

  TreeNode* getParent() const { return m_parent; }

  std::span<TreeNode* const> children() const {
    return m_children ? m_children->nodes() : std::span<TreeNode*>{};
  }

  size_t getNumChildren() const { return children().size(); }

  TreeNode* getChild(size_t index) const;

  TreeNode* getFirstChild() const { return getChild(0); }

  TreeNode* getLastChild() const { return getChild(getNumChildren() - 1); }

  TreeNode* getNextSibling() const { return m_parent ? m_parent->getChild(getIndexInParent() + 1) : nullptr; }

  TreeNode* getPrevSibling() const { return m_parent ? m_parent->getChild(getIndexInParent() - 1) : nullptr; }

  // 0 for a root.
  size_t getIndexInParent() const;
  bool isAncestorOf(const TreeNode& other) const;

  // Whether the element is written with an end tag although it has no content.
  bool hasChildList() const { return m_children != nullptr; }

  TreeNode* getChildWithTag(std::string_view tag) const { return getNthChildWithTag(0, tag); }

  TreeNode* getNthChildWithTag(size_t n, std::string_view tag) const;
  size_t numChildrenHavingTag(std::string_view tag) const;

  TreeNode* findChild(const std::predicate<const TreeNode&> auto& test) const {
    for (TreeNode* child : children()) {
      if (test(*child)) return child;
    }
    return nullptr;
  }

  // Editing. An index past the last child appends.

  TreeNode& insertNewChild(size_t index, std::string_view tag, std::string_view content = {});

  // For parsers, which build each list of children and attributes once, in the arena. A new parsed child
  // knows its parent, but stays out of the list of children until the parent adopts it with the others.
  // `sharedTag`, if given, is the cleaned tag, which the arena holds; otherwise `tag` is cleaned.
  TreeNode& newParsedChild(NodeArena& arena, const std::string* sharedTag, std::string_view tag);
  void adoptParsedChildren(NodeArena& arena, std::span<TreeNode* const> children);
  AttributeSet& editParsedAttributes(NodeArena& arena, size_t capacity);

  // "sibling,tag" puts the new child after the first child that matches `sibling`, and "*,tag" puts it first.
  TreeNode& appendNewChild(std::string_view tag, std::string_view content = {});

  // Moves an element here, with its subtree, from this tree or another. False for this element and its
  // ancestors.
  bool insertChildTree(size_t index, TreeNode& moved);

  // Moves all children of an element of another tree, which a handle holds, behind this one's.
  void takeChildrenOf(TreeNode& other);

  // Makes the element the root of a tree of its own; a root stays as it is. The old tree dies if nothing
  // holds it.
  TreeNodeRef removeFromTree();

  // A removed child is deleted, unless a handle stands in its subtree: then it lives on as a tree of its own.
  size_t removeChildrenIf(const std::function<bool(const TreeNode&)>& test);
  void removeAllChildren();

  // Exchanges tag, content and attributes.
  void swapNode(TreeNode& other);

  // Also exchanges the children. False when one element lies below the other.
  bool swapTree(TreeNode& other);

  // `order` holds the same children.
  void reorderChildren(std::vector<TreeNode*> order);

private:
  friend class TreeInfo;
  friend class TreeNodeRef;

  TreeNode(std::string_view tag, TreeInfo* tree);
  TreeNode(const std::string& sharedTag, TreeInfo* tree);
  ~TreeNode();

  static void deleteSubtree(TreeNode* top);
  static void destroy(TreeNode* node);

  std::string storedForm(std::string_view text) const;
  void noteTagChange();
  void ownTag();
  void link(size_t index, TreeNode& child);
  void unlink();
  void becomeRoot();
  void moveSubtreeTo(TreeInfo& tree);
  void adoptChildren();

  std::string* m_tag;  // Shared with other elements of the arena, and never changed, if m_sharedTag.
  NodeText m_content;
  std::unique_ptr<AttributeSet> m_attributes;
  std::unique_ptr<ChildList> m_children;
  TreeNode* m_parent = nullptr;
  TreeInfo* m_tree;
  NodeArena* m_arena = nullptr;  // Null for an element on the heap.
  mutable uint32_t m_indexHint =
      0;  // Where the node was last seen among its siblings; checked before it is believed.
  uint32_t m_refCount : 29 = 0;
  bool m_cdata : 1 = false;
  bool m_sharedTag : 1 = false;
  bool m_referencedBreak : 1 = false;
};

}  // namespace quorvan
