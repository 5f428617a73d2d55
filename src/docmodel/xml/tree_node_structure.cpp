// How elements hang together: handles, navigation, and moves within and between trees.

#include <algorithm>
#include <new>

#include "core/string_ops.h"
#include "docmodel/xml/node_arena.h"
#include "docmodel/xml/tree_node.h"
#include "docmodel/xml/tree_walk.h"

namespace quorvan {

// Counts twice: on the element, so that a moved subtree can take its handles along, and on the
// tree, whose count alone decides when it dies.
TreeNodeRef::TreeNodeRef(TreeNode& node) : m_node{&node} {
  ++node.m_refCount;
  ++node.m_tree->m_refCount;
}

// The tree is looked up through the element, which may have changed trees since the handle was
// made. Deleting the tree can delete the element too, so that comes last.
TreeNodeRef::~TreeNodeRef() {
  --m_node->m_refCount;
  --m_node->m_tree->m_refCount;
  m_node->m_tree->deleteIfUnused();
}

// The new tree starts with a count of 0, and the returned handle makes it 1. Dropping that handle
// without taking another deletes the document.
TreeNodeRef TreeNode::createRoot(std::string_view tag) {
  auto* root = new TreeNode{tag, new TreeInfo};
  root->m_tree->m_root = root;
  return TreeNodeRef{*root};
}

void TreeNode::deleteSubtree(TreeNode* top) {
  // Always deletes the last leaf, which takes neither stack nor memory.
  for (TreeNode* node = top; node;) {
    // `top` must have no parent, or the climb would go on above it. For a root with leaves a and
    // b, b is popped and destroyed, m_parent leads back to the root, a follows, and then the root,
    // whose null parent ends the loop.
    if (node->getNumChildren() > 0) {
      std::vector<TreeNode*>& children = node->m_children->edit();
      node = children.back();
      children.pop_back();
    } else {
      destroy(std::exchange(node, node->m_parent));
    }
  }
}

// An arena element was built by placement new, so its destructor is called by hand, and the arena
// gets back the reference that newParsedChild() took. The arena pointer is read first because it
// is gone with the element.
void TreeNode::destroy(TreeNode* node) {
  NodeArena* const arena = node->m_arena;
  if (!arena) {
    delete node;
    return;
  }
  node->~TreeNode();
  arena->release();
}

// In an element without children getLastChild() asks for 0 - 1, which wraps to SIZE_MAX, fails the
// range check and gives null; getPrevSibling() of a first child does the same. A hit records its
// index, so stepping on to the next sibling needs no search.
TreeNode* TreeNode::getChild(size_t index) const {
  if (index >= getNumChildren()) return nullptr;

  TreeNode* child = children()[index];
  child->m_indexHint = static_cast<uint32_t>(index);
  return child;
}

// Inserting, removing or reordering siblings leaves old hints behind. A hint counts only if its
// slot holds this element; otherwise a linear search renews it.
size_t TreeNode::getIndexInParent() const {
  if (!m_parent) return 0;

  const auto siblings = m_parent->children();
  if (m_indexHint >= siblings.size() || siblings[m_indexHint] != this) {
    m_indexHint = static_cast<uint32_t>(std::ranges::find(siblings, this) - siblings.begin());
  }
  return m_indexHint;
}

// The climb starts at the parent of `other`, so an element is not its own ancestor.
bool TreeNode::isAncestorOf(const TreeNode& other) const {
  if (m_tree != other.m_tree) return false;

  for (const TreeNode* node = other.m_parent; node; node = node->m_parent) {
    if (node == this) return true;
  }
  return false;
}

TreeNode* TreeNode::getNthChildWithTag(size_t n, std::string_view tag) const {
  return m_children ? m_children->nthWithTag(n, tag) : nullptr;
}

size_t TreeNode::numChildrenHavingTag(std::string_view tag) const {
  return m_children ? m_children->countWithTag(tag) : 0;
}

// Sets the parent and the position but not the tree, so a child from another tree also needs
// moveSubtreeTo(). Among three children, index 1 inserts before the second, while endIndex gives
// the hint 3 and appends.
void TreeNode::link(size_t index, TreeNode& child) {
  if (!m_children) m_children = std::make_unique<ChildList>();

  child.m_parent = this;
  child.m_indexHint = static_cast<uint32_t>(std::min(index, getNumChildren()));
  if (index >= getNumChildren()) return m_children->append(&child);

  std::vector<TreeNode*>& children = m_children->edit();
  children.insert(children.begin() + child.m_indexHint, &child);
}

// m_parent stays set, for becomeRoot() or link() to replace. Dropping an emptied list makes
// hasChildList() false again.
void TreeNode::unlink() {
  std::vector<TreeNode*>& siblings = m_parent->m_children->edit();
  siblings.erase(siblings.begin() + static_cast<ptrdiff_t>(getIndexInParent()));
  if (siblings.empty()) m_parent->m_children.reset();
}

// The handles on the subtree go with it. The old tree is left to the caller, even when nothing holds it any
// more.
void TreeNode::moveSubtreeTo(TreeInfo& tree) {
  if (m_tree == &tree) return;

  forEachNode(*this, [&](TreeNode& node) {
    node.m_tree->m_refCount -= node.m_refCount;
    tree.m_refCount += node.m_refCount;
    node.m_tree = &tree;
  });
}

// The old parent's list is not touched: removeFromTree() calls unlink() before this, and
// removeChildrenIf() erases the entry itself. The new tree's count is 0 if no handle stands in the
// subtree.
void TreeNode::becomeRoot() {
  auto* tree = new TreeInfo;
  tree->m_root = this;
  m_parent = nullptr;
  moveSubtreeTo(*tree);
}

TreeNode& TreeNode::insertNewChild(size_t index, std::string_view tag, std::string_view content) {
  auto* child = new TreeNode{tag, m_tree};
  link(index, *child);
  if (!content.empty()) child->setContent(content);
  return *child;
}

TreeNode& TreeNode::newParsedChild(NodeArena& arena, const std::string* sharedTag, std::string_view tag) {
  void* const memory = arena.allocate(sizeof(TreeNode), alignof(TreeNode));
  auto* child = sharedTag ? new (memory) TreeNode{*sharedTag, m_tree} : new (memory) TreeNode{tag, m_tree};
  child->m_arena = &arena;
  // One reference for each element keeps the arena alive until the last of its elements is
  // destroyed.
  arena.addRef();
  child->m_parent = this;
  return *child;
}

// With no children the list stays null, which keeps hasChildList() false.
void TreeNode::adoptParsedChildren(NodeArena& arena, std::span<TreeNode* const> children) {
  if (children.empty()) return;

  m_children.reset(ChildList::createIn(arena, children));
  for (size_t index = 0; index < children.size(); ++index)
    children[index]->m_indexHint = static_cast<uint32_t>(index);
}

// `capacity` matters only for the call that creates the set; later calls return that same set.
AttributeSet& TreeNode::editParsedAttributes(NodeArena& arena, size_t capacity) {
  if (!m_attributes) m_attributes.reset(AttributeSet::createIn(arena, capacity));
  return *m_attributes;
}

TreeNode& TreeNode::appendNewChild(std::string_view tag, std::string_view content) {
  const auto placed = separateAt(tag, ",");
  if (!placed) return insertNewChild(endIndex, tag, content);
  if (placed->before == "*") return insertNewChild(0, placed->after, content);

  // A sibling at index 2 puts the new child at 3; without a match the child goes to the end.
  const TreeNode* sibling = getChildWithTag(placed->before);
  return insertNewChild(sibling ? sibling->getIndexInParent() + 1 : endIndex, placed->after, content);
}

bool TreeNode::insertChildTree(size_t index, TreeNode& moved) {
  if (&moved == this || moved.isAncestorOf(*this)) return false;

  // The source is remembered now, because moveSubtreeTo() changes moved.m_tree. A moved root must
  // be cleared from it, or the source's destructor would delete the subtree that has just moved.
  TreeInfo& source = *moved.m_tree;
  if (moved.m_parent) {
    moved.unlink();
  } else {
    source.m_root = nullptr;
  }

  // The index applies after the removal: moving A to index 2 among A, B, C leaves B, C for a
  // moment, so A is appended and the order is B, C, A.
  link(index, moved);
  moved.moveSubtreeTo(*m_tree);
  source.deleteIfUnused();
  return true;
}

// link() changes only this element's list, so the loop over the other list stays valid; that list
// is dropped at the end.
void TreeNode::takeChildrenOf(TreeNode& other) {
  for (TreeNode* child : other.children()) {
    link(endIndex, *child);
    child->moveSubtreeTo(*m_tree);
  }
  other.m_children.reset();
}

TreeNodeRef TreeNode::removeFromTree() {
  // This handle keeps the old tree alive during the move, and its destructor deletes that tree if
  // no other handle is left. For a root, the returned handle is made first, so the tree survives.
  const TreeNodeRef oldTree{getRoot()};
  if (m_parent) {
    unlink();
    becomeRoot();
  }
  return TreeNodeRef{*this};
}

size_t TreeNode::removeChildrenIf(const std::function<bool(const TreeNode&)>& test) {
  if (!findChild(test)) return 0;

  // The last handles on this tree may leave with the children.
  const TreeNodeRef self{*this};
  // Each match becomes a tree of its own, which is deleted at once unless a handle came with it.
  // `self` goes last, so this element may itself be gone when the call returns.
  std::vector<TreeNode*>& children = m_children->edit();
  const size_t removed = std::erase_if(children, [&](TreeNode* child) {
    if (!test(*child)) return false;
    child->becomeRoot();
    child->m_tree->deleteIfUnused();
    return true;
  });

  if (children.empty()) m_children.reset();
  return removed;
}

void TreeNode::removeAllChildren() {
  removeChildrenIf([](const TreeNode&) { return true; });
}

// After the lists are exchanged, the children still name their old parent and tree; this corrects
// both, and moves their handle counts.
void TreeNode::adoptChildren() {
  for (TreeNode* child : children()) {
    child->m_parent = this;
    child->moveSubtreeTo(*m_tree);
  }
}

bool TreeNode::swapTree(TreeNode& other) {
  if (isAncestorOf(other) || other.isAncestorOf(*this)) return false;

  swapNode(other);
  m_children.swap(other.m_children);
  adoptChildren();
  other.adoptChildren();

  // An element that gave its children away is still written with an end tag.
  if (m_children && !other.m_children) other.m_children = std::make_unique<ChildList>();
  if (other.m_children && !m_children) m_children = std::make_unique<ChildList>();
  return true;
}

// Without a child list the call does nothing. The index hints are not updated here;
// getIndexInParent() renews them when asked.
void TreeNode::reorderChildren(std::vector<TreeNode*> order) {
  if (m_children) m_children->edit() = std::move(order);
}

}  // namespace quorvan
