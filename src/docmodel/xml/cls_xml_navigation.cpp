// Finding elements from a ClsXml, and moving it.

#include "core/numbers.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "docmodel/xml/tree_search.h"
#include "docmodel/xml/xml_frame.h"

namespace quorvan {

namespace {

// An attribute that is present but empty gives an empty string, while a missing one gives no
// value, so a caller can tell the two apart. The log is written only in verbose mode.
std::optional<std::string> returnAttribute(const TreeNode& node, std::string_view name, LogBase& log) {
  if (log.isVerbose()) log.logData("ReturnAttribute", name);
  if (const auto value = node.getAttributeValue(name)) return std::string{*value};

  if (log.isVerbose()) return log.fail("Attribute not found", "attrName", name);
  return std::nullopt;
}

// What the last segment of a path gives: "*" the content, "(name)" an attribute, "$" and "" an empty text.
std::optional<std::string> runPathCommand(const TreeNode& node, std::string_view command, LogBase& log) {
  // A path that ends in a bar gets here: "a|b|" splits into the steps "a|b" and an empty command.
  // The element was found, so the result is an empty text and not a failure.
  if (command.empty()) return "";

  switch (command.front()) {
    case '*':
      if (log.isVerbose()) log.logInfo("Return content.");
      return node.getContent();
    case '$':
      if (log.isVerbose()) log.logInfo("Navigate.");
      return "";
    // For "(id)" the opening parenthesis is cut off first and the text up to ")" is taken, which
    // leaves "id" as the attribute name.
    case '(': return returnAttribute(node, getBefore(command.substr(1), ")"), log);
    default:
      if (log.isVerbose()) log.logError("Invalid return command in Quorvan XML path.");
      return std::nullopt;
  }
}

}  // namespace

TreeNode* ClsXml::walk(Text path, bool create) const {
  LogNull quiet;
  return XmlPath{m_indexes, quiet}.navigatePath(node(), path, create);
}

// Takes no lock, so a caller must have the tree guarded before it uses the raw pointer. When the
// path ends in a tag, `n` picks among the children of the element before it, with 0 for the first.
// When it does not, the path already names one element, which is returned whatever `n` is. An
// element that is not found gives null.
TreeNode* ClsXml::findNthChild(Text path, int n, LogBase& log) const {
  const auto found = XmlPath{m_indexes, log}.splitTagPath(node(), path);
  return found.node && found.lastTag ? found.node->getNthChildWithTag(toIndex(n), *found.lastTag)
                                     : found.node;
}

bool ClsXml::getChild2(int index) {
  XmlTreeLock lock;
  return moveTo(node().getChild(toIndex(index)));
}

bool ClsXml::getParent2() {
  XmlTreeLock lock;
  return moveTo(node().getParent());
}

// The lock is held across both the search and the move, so the tree cannot change between them.
// findChild takes the same lock again, which means XmlTreeLock must stay re-entrant on one thread.
bool ClsXml::findChild2(Text path) {
  XmlTreeLock lock;
  const Ref<ClsXml> child = findChild(path);
  return child && moveTo(&child->node());
}

Ref<ClsXml> ClsXml::getChild(int index) const {
  XmlTreeLock lock;
  return createFromTn(node().getChild(toIndex(index)));
}

Ref<ClsXml> ClsXml::findChild(Text path) const {
  XmlTreeLock lock;
  LogNull quiet;
  return createFromTn(XmlPath{m_indexes, quiet}.findChildNode(node(), trimmed(path)));
}

Ref<ClsXml> ClsXml::getChildWithContent(Text content) const {
  XmlTreeLock lock;
  return createFromTn(node().findChild([&](const TreeNode& child) { return child.contentEquals(content); }));
}

// A path with a last tag looks for a child that has both that tag and the attribute. Without one,
// the path names an element itself, and that element is returned only if its own attributes match.
Ref<ClsXml> ClsXml::getChildWithAttr(Text path, Text name, Text valuePattern) const {
  XmlTreeLock lock;
  LogNull quiet;
  const auto found = XmlPath{m_indexes, quiet}.splitTagPath(node(), path);
  if (!found.node) return nullptr;

  if (found.lastTag)
    return createFromTn(found.node->findChild(hasAttributeLike(found.lastTag, name, valuePattern)));
  return found.node->attributes().hasAttrWithValue(name, valuePattern) ? createFromTn(found.node) : nullptr;
}

Ref<ClsXml> ClsXml::getNthChildWithTag(Text path, int n) const {
  XmlTreeLock lock;
  LogNull quiet;
  return createFromTn(findNthChild(path, n, quiet));
}

// The last bar parts the walk from the command: "a|b|(id)" walks "a|b" and then runs "(id)".
// Without a bar the steps are empty and the whole path is the command, so a plain "a" is rejected
// as an invalid command and not taken as a tag. A failed walk returns before this object can move.
std::optional<std::string> ClsXml::quorvanPath(Text path, LogBase& log) {
  XmlTreeLock lock;
  LogContextExitor context{log, "quorvanPath"};
  const auto [steps, command] = separateAtLast(path, "|").value_or(TextHalves{{}, path});
  TreeNode* target = XmlPath{m_indexes, log}.navigatePath(node(), steps);
  if (!target) return std::nullopt;

  // Of the commands, only "$" moves this object. The command then runs on `target` and not on
  // node(), so the result does not depend on the move.
  if (command.starts_with('$')) moveTo(target);
  return runPathCommand(*target, command, log);
}

// Moves this object to the next element below the starting one, parents before their children. The
// place is kept in `state` as child indexes, so between calls the caller must neither move the
// object nor change the order of the children. From an empty state the first call moves to child 0
// and leaves "0|0". If that child has no children, the next call goes back up, moves to child 1
// and leaves "1|0".
bool ClsXml::stepInTraversal(std::string& state, LogBase& log) {
  // For each level the index of the child being visited; the last is that of the next child of this element.
  std::vector<size_t> positions;
  for (const Text field : split(state.empty() ? "0" : Text{state}, '|'))
    positions.push_back(toIndex(parseDecimalInt(field)));

  while (!moveTo(node().getChild(positions.back()))) {
    positions.pop_back();
    // The level of the starting element is used up, and this object stands on that element again.
    // With the state cleared, another call would begin a new traversal.
    if (positions.empty()) {
      state.clear();
      return false;
    }

    // The position is raised before the move up, so that the loop next tries the following sibling
    // of the element just left. Without this it would enter the same child again.
    ++positions.back();
    // The state claims more levels than there are above this object, as when "0|0" is passed in
    // while it stands on a childless root. The state is left as it was given.
    if (!moveTo(node().getParent())) {
      log.logInfo("cannot move up from root.");
      return false;
    }
  }

  // The added 0 is the level for the children of the element just reached. Positions 0 and 2
  // become "0|2|0", so the next call goes down before it goes sideways.
  state.clear();
  for (const size_t position : positions)
    state.append(std::to_string(static_cast<int>(position))).append("|");
  state += '0';
  return true;
}

Ref<ClsXml> ClsXml::FirstChild() {
  XmlFrame call{*this, "FirstChild"};
  return createFromTn(node().getFirstChild());
}

// The variants ending in 2 move this object and tell whether the move took place. Those without it
// leave this object where it is and return another one for the element found.
bool ClsXml::FirstChild2() {
  XmlFrame call{*this, "FirstChild2"};
  return moveTo(node().getFirstChild());
}

Ref<ClsXml> ClsXml::LastChild() {
  XmlFrame call{*this, "LastChild"};
  return createFromTn(node().getLastChild());
}

bool ClsXml::LastChild2() {
  XmlFrame call{*this, "LastChild2"};
  return moveTo(node().getLastChild());
}

Ref<ClsXml> ClsXml::NextSibling() {
  XmlFrame call{*this, "NextSibling"};
  return createFromTn(node().getNextSibling());
}

bool ClsXml::NextSibling2() {
  XmlFrame call{*this, "NextSibling2"};
  return moveTo(node().getNextSibling());
}

Ref<ClsXml> ClsXml::PreviousSibling() {
  XmlFrame call{*this, "PreviousSibling"};
  return createFromTn(node().getPrevSibling());
}

bool ClsXml::PreviousSibling2() {
  XmlFrame call{*this, "PreviousSibling2"};
  return moveTo(node().getPrevSibling());
}

Ref<ClsXml> ClsXml::GetParent() {
  XmlFrame call{*this, "GetParent"};
  return createFromTn(node().getParent());
}

bool ClsXml::GetParent2() {
  XmlFrame call{*this, "GetParent2"};
  return moveTo(node().getParent());
}

Ref<ClsXml> ClsXml::GetChild(int index) {
  XmlFrame call{*this, "GetChild"};
  return createFromTn(node().getChild(toIndex(index)));
}

bool ClsXml::GetChild2(int index) {
  XmlFrame call{*this, "GetChild2"};
  return moveTo(node().getChild(toIndex(index)));
}

Ref<ClsXml> ClsXml::FindChild(Text path) {
  XmlFrame call{*this, "FindChild"};
  return createFromTn(call.paths().findChildNode(node(), trimmed(path)));
}

bool ClsXml::FindChild2(Text path) {
  XmlFrame call{*this, "FindChild2"};
  return moveTo(call.paths().findChildNode(node(), trimmed(path)));
}

// The root comes as a reference and not as a pointer, so there is no case of a missing element
// here, and GetRoot2 has no result to report.
Ref<ClsXml> ClsXml::GetRoot() {
  XmlFrame call{*this, "GetRoot"};
  return createFromTn(&node().getRoot());
}

void ClsXml::GetRoot2() {
  XmlFrame call{*this, "GetRoot2"};
  moveTo(&node().getRoot());
}

Ref<ClsXml> ClsXml::GetNthChildWithTag(Text path, int n) {
  XmlFrame call{*this, "GetNthChildWithTag"};
  return createFromTn(findNthChild(path, n, call.log()));
}

// Unlike GetNthChildWithTag, this looks up the tag directly among the children of this element and
// walks no path.
bool ClsXml::GetNthChildWithTag2(Text tag, int n) {
  XmlFrame call{*this, "GetNthChildWithTag2"};
  return moveTo(node().getNthChildWithTag(toIndex(n), tag));
}

Ref<ClsXml> ClsXml::GetSelf() {
  XmlFrame call{*this, "GetSelf"};
  return createFromTn(&node());
}

// Both objects then stand on the same element. No part of the tree is copied, so a change made
// through one is seen through the other.
void ClsXml::CopyRef(ClsXml& other) {
  XmlFrame call{*this, "CopyRef"};
  moveTo(&other.node());
}

Ref<ClsXml> ClsXml::GetChildWithTag(Text path) {
  XmlFrame call{*this, "GetChildWithTag"};
  return createFromTn(call.paths().findChildNode(node(), trimmed(path)));
}

Ref<ClsXml> ClsXml::GetChildExact(Text tag, Text content) {
  XmlFrame call{*this, "GetChildExact"};
  return createFromTn(node().findChild(hasExactTagAndContent(tag, content)));
}

Ref<ClsXml> ClsXml::GetChildWithContent(Text content) {
  XmlFrame call{*this, "GetChildWithContent"};
  return getChildWithContent(content);
}

Ref<ClsXml> ClsXml::GetChildWithAttr(Text path, Text name, Text valuePattern) {
  XmlFrame call{*this, "GetChildWithAttr"};
  return getChildWithAttr(path, name, valuePattern);
}

// The path must end in a tag, which names the records to look through below the element before it.
// A path that gives no such tag returns null, as does one whose element is not found.
Ref<ClsXml> ClsXml::FindNextRecord(Text path, Text pattern) {
  XmlFrame call{*this, "FindNextRecord"};
  const auto found = call.paths().splitTagPath(node(), path);
  return found.node && found.lastTag ? createFromTn(findNextRecord(*found.node, *found.lastTag, pattern))
                                     : nullptr;
}

std::optional<std::string> ClsXml::QuorvanPath(Text path) {
  XmlFrame call{*this, "QuorvanPath"};
  return quorvanPath(path, call.log());
}

}  // namespace quorvan
