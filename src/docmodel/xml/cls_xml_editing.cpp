// Changing the contents and the children of a ClsXml.

#include "core/string_ops.h"
#include "docmodel/xml/tree_cleanup.h"
#include "docmodel/xml/tree_search.h"
#include "docmodel/xml/xml_frame.h"

namespace quorvan {

namespace {

std::string tagFromText(std::string_view text) {
  std::string tag{trimmed(text)};
  replaceChar(tag, ' ', '_');
  return tag;
}

bool setContentOf(TreeNode* node, std::string_view content) {
  if (node) node->setContent(content);
  return node != nullptr;
}

void addToContent(TreeNode& node, int64_t amount) {
  node.setContent(std::to_string(node.getContentInt() + amount));
}

// With an attribute, a last tag is sought in the whole subtree; an indexed path only asks that the attribute
// exist.
TreeNode* findToExtract(const XmlPath::Split& path, std::string_view name, std::string_view valuePattern) {
  if (!path.node) return nullptr;
  if (!path.lastTag) return name.empty() || path.node->attributes().hasAttribute(name) ? path.node : nullptr;

  if (name.empty()) return path.node->getChildWithTag(*path.lastTag);
  return searchTree(*path.node, hasAttributeLike(path.lastTag, name, valuePattern));
}

}  // namespace

TreeNode* ClsXml::appendNewChild(Text path, Text content, LogBase& log) {
  const std::string steps = tagFromText(path);
  const auto parts = separateAtLast(steps, "|");
  if (!parts) return &node().appendNewChild(steps, content);

  TreeNode* parent = XmlPath{m_indexes, log}.navigatePath(node(), parts->before, true);
  return parent ? &parent->appendNewChild(parts->after, content) : nullptr;
}

TreeNode* ClsXml::insertNewChildAt(int index, Text tag, Text content) {
  return &node().insertNewChild(toIndex(index), tagFromText(tag), content);
}

Ref<ClsXml> ClsXml::newChild(Text path, Text content) {
  XmlTreeLock lock;
  LogNull quiet;
  return createFromTn(appendNewChild(path, content, quiet));
}

bool ClsXml::appendNewChild2(Text path, Text content) {
  XmlTreeLock lock;
  LogNull quiet;
  return appendNewChild(path, content, quiet) != nullptr;
}

bool ClsXml::updateChildContent(Text path, Text content) {
  XmlTreeLock lock;
  return setContentOf(walk(path, true), content);
}

std::optional<std::string> ClsXml::takeChildContent(Text tag) {
  XmlTreeLock lock;
  TreeNode* child = node().getChildWithTag(tag);
  if (!child) return std::nullopt;

  std::string content{child->storedContent()};
  child->editStoredContent().wipe();
  return content;
}

bool ClsXml::addChildTree(int index, ClsXml& other) {
  XmlTreeLock lock;
  return node().insertChildTree(toIndex(index), other.node());
}

void ClsXml::removeAllChildren() {
  XmlTreeLock lock;
  node().removeAllChildren();
}

void ClsXml::removeChildrenWithTag(Text tag) {
  XmlTreeLock lock;
  node().removeChildrenIf(hasTag(tag));
}

bool ClsXml::AppendToContent(Text text) {
  XmlFrame call{*this, "AppendToContent"};
  node().appendContent(text);
  return true;
}

void ClsXml::AddToContent(int amount) {
  XmlFrame call{*this, "AddToContent"};
  addToContent(node(), amount);
}

void ClsXml::AddToChildContent(Text tag, int amount) {
  XmlFrame call{*this, "AddToChildContent"};
  TreeNode* child = node().getChildWithTag(tag);
  if (!child) child = appendNewChild(tag, {}, call.log());
  if (child) addToContent(*child, amount);
}

bool ClsXml::UpdateAt(Text path, bool autoCreate, Text content) {
  XmlFrame call{*this, "UpdateAt"};
  if (!setContentOf(call.paths().navigatePath(node(), path, autoCreate), content)) return call.fail();
  return true;
}

void ClsXml::UpdateChildContent(Text path, Text content) {
  XmlFrame call{*this, "UpdateChildContent"};
  updateChildContent(path, content);
}

void ClsXml::UpdateChildContentInt(Text path, int value) {
  XmlFrame call{*this, "UpdateChildContentInt"};
  updateChildContent(path, std::to_string(value));
}

Ref<ClsXml> ClsXml::NewChild(Text path, Text content) {
  XmlFrame call{*this, "NewChild"};
  return createFromTn(appendNewChild(path, content, call.log()));
}

void ClsXml::NewChild2(Text path, Text content) {
  XmlFrame call{*this, "NewChild2"};
  appendNewChild(path, content, call.log());
}

void ClsXml::NewChildInt2(Text path, int value) {
  XmlFrame call{*this, "NewChildInt2"};
  appendNewChild(path, std::to_string(value), call.log());
}

Ref<ClsXml> ClsXml::NewChildAfter(int index, Text tag, Text content) {
  XmlFrame call{*this, "NewChildAfter"};
  if (index >= get_NumChildren() - 1) return createFromTn(appendNewChild(tag, content, call.log()));
  return createFromTn(insertNewChildAt(std::max(index, 0) + 1, tag, content));
}

Ref<ClsXml> ClsXml::NewChildBefore(int index, Text tag, Text content) {
  XmlFrame call{*this, "NewChildBefore"};
  if (index > get_NumChildren()) return createFromTn(appendNewChild(tag, content, call.log()));
  return createFromTn(insertNewChildAt(std::max(index, 0), tag, content));
}

Ref<ClsXml> ClsXml::FindOrAddNewChild(Text path) {
  XmlFrame call{*this, "FindOrAddNewChild"};
  TreeNode* found = call.paths().findChildNode(node(), path);
  return found ? createFromTn(found) : newChild(path);
}

void ClsXml::Copy(ClsXml& other) {
  XmlFrame call{*this, "Copy"};
  node().setTag(other.node().getTag());
  node().copyContentFrom(other.node());
  node().editAttributes() = other.node().attributes();
}

void ClsXml::AddStyleSheet(Text instruction) {
  XmlFrame call{*this, "AddStyleSheet"};
  node().tree().styleSheets.emplace_back(trimmed(instruction));
}

int ClsXml::RemoveStyleSheet(Text name, Text value) {
  XmlFrame call{*this, "RemoveStyleSheet"};
  return static_cast<int>(node().tree().removeStyleSheet(name, value));
}

bool ClsXml::AddChildTree(ClsXml& other) {
  XmlFrame call{*this, "AddChildTree"};
  return addChildTree(-1, other);
}

void ClsXml::InsertChildTreeBefore(int index, ClsXml& other) {
  XmlFrame call{*this, "InsertChildTreeBefore"};
  addChildTree(index, other);
}

void ClsXml::InsertChildTreeAfter(int index, ClsXml& other) {
  XmlFrame call{*this, "InsertChildTreeAfter"};
  addChildTree(std::min(index, get_NumChildren()) + 1, other);
}

void ClsXml::RemoveChild(Text path) {
  XmlFrame call{*this, "RemoveChild"};
  const auto found = call.paths().splitTagPath(node(), path);

  if (!found.node) {
    call.log().logData("tagPath", found.resolvedPart);
    call.log().logError("No element found at tagPath");
  } else if (found.lastTag) {
    found.node->removeChildrenIf(hasTag(*found.lastTag));
  } else {
    found.node->removeFromTree();
  }
}

void ClsXml::RemoveChildByIndex(int index) {
  XmlFrame call{*this, "RemoveChildByIndex"};
  if (TreeNode* child = node().getChild(toIndex(index))) child->removeFromTree();
}

void ClsXml::RemoveChildWithContent(Text content) {
  XmlFrame call{*this, "RemoveChildWithContent"};
  node().removeChildrenIf([&](const TreeNode& child) { return child.contentEquals(content); });
}

void ClsXml::RemoveAllChildren() {
  XmlFrame call{*this, "RemoveAllChildren"};
  removeAllChildren();
}

void ClsXml::RemoveFromTree() {
  XmlFrame call{*this, "RemoveFromTree"};
  node().removeFromTree();
}

int ClsXml::PruneTag(Text tag) {
  XmlFrame call{*this, "PruneTag"};
  return static_cast<int>(pruneTag(node(), tag));
}

Ref<ClsXml> ClsXml::ExtractChildByIndex(int index) {
  XmlFrame call{*this, "ExtractChildByIndex"};
  TreeNode* child = node().getChild(toIndex(index));
  return child ? createFromTn(&*child->removeFromTree()) : nullptr;
}

Ref<ClsXml> ClsXml::ExtractChildByName(Text path, Text name, Text valuePattern) {
  XmlFrame call{*this, "ExtractChildByName"};
  TreeNode* found = findToExtract(call.paths().splitTagPath(node(), path), trimmed(name), valuePattern);
  return found ? createFromTn(&*found->removeFromTree()) : nullptr;
}

bool ClsXml::SwapNode(ClsXml& other) {
  XmlFrame call{*this, "SwapNode"};
  node().swapNode(other.node());
  return true;
}

bool ClsXml::SwapTree(ClsXml& other) {
  XmlFrame call{*this, "SwapTree"};
  if (!node().swapTree(other.node())) return call.log().fail("One element lies inside the other.");
  return true;
}

}  // namespace quorvan
