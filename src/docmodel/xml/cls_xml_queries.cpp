// Questions about the tag, content and children of a ClsXml.

#include "docmodel/xml/tree_search.h"
#include "docmodel/xml/xml_frame.h"

namespace quorvan {

namespace {

// Keeps a missing element, which gives no value, apart from an element with empty content, which
// gives an empty string.
std::optional<std::string> contentOf(const TreeNode* node) {
  if (!node) return std::nullopt;
  return node->getContent();
}

}  // namespace

bool ClsXml::tagEquals(Text tag) const {
  XmlTreeLock lock;
  return node().getTag() == tag;
}

bool ClsXml::tagMatches(Text tag, Case rule) const {
  XmlTreeLock lock;
  return node().tagMatches(tag, rule);
}

bool ClsXml::contentEquals(Text content) const {
  XmlTreeLock lock;
  return node().contentEquals(content);
}

bool ClsXml::hasChildWithTag(Text tag) const {
  XmlTreeLock lock;
  return node().getChildWithTag(tag) != nullptr;
}

// A path that ends in a tag counts the children with that tag. A path without a last tag names a
// single element and counts as 1, and one that leads nowhere counts as 0. The caller does the
// locking.
size_t ClsXml::countChildren(Text path, LogBase& log) const {
  const auto found = XmlPath{m_indexes, log}.splitTagPath(node(), path);
  if (!found.node) return 0;
  return found.lastTag ? found.node->numChildrenHavingTag(*found.lastTag) : 1;
}

int ClsXml::numChildrenHavingTag(Text path) const {
  XmlTreeLock lock;
  LogNull quiet;
  return static_cast<int>(countChildren(path, quiet));
}

// The lock must be taken before walk, which returns a raw pointer into the tree, and held until
// the content has been copied out.
std::optional<std::string> ClsXml::getChildContentUtf8(Text path) const {
  XmlTreeLock lock;
  return contentOf(walk(path));
}

std::optional<std::string> ClsXml::getChildContentByIndex(int index) const {
  XmlTreeLock lock;
  return contentOf(node().getChild(toIndex(index)));
}

// A missing element gives 0, the same as one whose content is zero. A caller that needs the
// difference can ask for the content instead, which has no value when the element is missing.
int ClsXml::getChildIntValue(Text path) const {
  XmlTreeLock lock;
  const TreeNode* child = walk(path);
  return child ? child->getContentInt() : 0;
}

// True for "true" in any case and for content that reads as a number other than zero, so "TRUE"
// and "2" both count. A missing element is false.
bool ClsXml::getChildBoolValue(Text path) const {
  XmlTreeLock lock;
  const TreeNode* child = walk(path);
  return child && (equalsIgnoreCase(child->storedContent(), "true") || child->getContentInt() != 0);
}

std::string ClsXml::getChildTag(int index) const {
  XmlTreeLock lock;
  const TreeNode* child = node().getChild(toIndex(index));
  return child ? child->getTag() : "";
}

std::string ClsXml::accumulateTagContent(Text tag, Text skipTags) const {
  XmlTreeLock lock;
  // The namespace is needed because this member hides the free function of the same name; without
  // it, the call would not reach that function.
  return quorvan::accumulateTagContent(node(), tag, skipTags);
}

bool ClsXml::TagEquals(Text tag) {
  XmlFrame call{*this, "TagEquals"};
  return tagEquals(tag);
}

bool ClsXml::TagNsEquals(Text prefix) {
  return get_TagNsPrefix() == prefix;
}

bool ClsXml::TagUnpEquals(Text name) {
  return get_TagUnprefixed() == name;
}

// The index is counted in the parent of the element found, which for a path of several steps is
// not this element. -1 means that nothing was found.
int ClsXml::TagIndex(Text path) {
  XmlFrame call{*this, "FindChild"};
  const TreeNode* found = call.paths().findChildNode(node(), path);
  return found ? static_cast<int>(found->getIndexInParent()) : -1;
}

// Searches the subtree, while GetChildContent follows a path. An element several levels down is
// thus found by its tag alone.
std::optional<std::string> ClsXml::TagContent(Text tag) {
  XmlFrame call{*this, "TagContent"};
  return contentOf(searchTree(node(), hasTag(tag)));
}

std::string ClsXml::AccumulateTagContent(Text tag, Text skipTags) {
  XmlFrame call{*this, "AccumulateTagContent"};
  return accumulateTagContent(tag, skipTags);
}

bool ClsXml::ContentMatches(Text pattern, bool caseSensitive) {
  XmlFrame call{*this, "ContentMatches"};
  return node().contentMatches(pattern, caseRule(caseSensitive));
}

bool ClsXml::ChildContentMatches(Text path, Text pattern, bool caseSensitive) {
  XmlFrame call{*this, "ChildContentMatches"};
  const TreeNode* child = call.paths().findChildNode(node(), trimmed(path));
  return child && child->contentMatches(pattern, caseRule(caseSensitive));
}

bool ClsXml::HasChildWithContent(Text content) {
  XmlFrame call{*this, "HasChildWithContent"};
  return static_cast<bool>(getChildWithContent(content));
}

// Index 0 asks for the first match, which is enough to prove that there is one. When the path has
// no last tag, the question becomes whether the element it names exists.
bool ClsXml::HasChildWithTag(Text path) {
  XmlFrame call{*this, "HasChildWithTag"};
  return findNthChild(path, 0, call.log()) != nullptr;
}

// Without a last tag, the content is compared with that of the element the path names. With one, a
// single child must have both the tag and the content; two children that match one each do not
// count.
bool ClsXml::HasChildWithTagAndContent(Text path, Text content) {
  XmlFrame call{*this, "HasChildWithTagAndContent"};
  const auto found = call.paths().splitTagPath(node(), path);
  if (!found.node) return false;
  if (!found.lastTag) return found.node->contentEquals(content);
  return found.node->findChild(hasExactTagAndContent(*found.lastTag, content)) != nullptr;
}

int ClsXml::NumChildrenHavingTag(Text path) {
  XmlFrame call{*this, "NumChildrenHavingTag"};
  return static_cast<int>(countChildren(path, call.log()));
}

// -1 stands for a path that leads nowhere and 0 for an element without children.
// NumChildrenHavingTag gives 0 in both of these cases.
int ClsXml::NumChildrenAt(Text path) {
  XmlFrame call{*this, "NumChildrenAt"};
  const TreeNode* found = call.paths().navigatePath(node(), path);
  return found ? static_cast<int>(found->getNumChildren()) : -1;
}

// The lowercase method does the locking and the lookup. This one adds the frame for the call, as
// do the other getters below.
std::optional<std::string> ClsXml::GetChildContent(Text path) {
  XmlFrame call{*this, "GetChildContent"};
  return getChildContentUtf8(path);
}

std::optional<std::string> ClsXml::GetChildContentByIndex(int index) {
  XmlFrame call{*this, "GetChildContentByIndex"};
  return getChildContentByIndex(index);
}

int ClsXml::GetChildIntValue(Text path) {
  XmlFrame call{*this, "GetChildIntValue"};
  return getChildIntValue(path);
}

bool ClsXml::GetChildBoolValue(Text path) {
  XmlFrame call{*this, "GetChildBoolValue"};
  return getChildBoolValue(path);
}

std::string ClsXml::GetChildTag(int index) {
  XmlFrame call{*this, "GetChildTag"};
  return getChildTag(index);
}

std::string ClsXml::GetChildTagByIndex(int index) {
  XmlFrame call{*this, "GetChildTagByIndex"};
  return getChildTag(index);
}

}  // namespace quorvan
