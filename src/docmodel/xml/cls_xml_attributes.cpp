// Reading and editing the attributes of a ClsXml.

#include "core/numbers.h"
#include "docmodel/xml/tree_cleanup.h"
#include "docmodel/xml/xml_frame.h"

namespace quorvan {

namespace {

std::optional<std::string> attributeOf(const TreeNode* node, std::string_view name) {
  const auto value = node ? node->getAttributeValue(name) : std::nullopt;
  if (!value) return std::nullopt;
  return std::string{*value};
}

bool setAttributeOf(TreeNode* node, std::string_view name, std::string_view value) {
  if (node) node->editAttributes().updateAttribute(name, std::string{value});
  return node != nullptr;
}

}  // namespace

std::optional<std::string> ClsXml::getAttrValue(Text name) const {
  XmlTreeLock lock;
  return attributeOf(&node(), trimmed(name));
}

int ClsXml::getAttrValueInt(Text name) const {
  return parseDecimalInt(getAttrValue(name).value_or(""));
}

bool ClsXml::hasAttrWithValue(Text name, Text value) const {
  XmlTreeLock lock;
  return node().attributes().hasAttrWithValue(name, value);
}

std::optional<std::string> ClsXml::getChildAttrValue(Text path, Text name) const {
  XmlTreeLock lock;
  return attributeOf(walk(path), name);
}

void ClsXml::addAttribute(Text name, Text value) {
  XmlTreeLock lock;
  node().editAttributes().addAttribute(name, std::string{value});
}

void ClsXml::updateAttribute(Text name, Text value) {
  XmlTreeLock lock;
  setAttributeOf(&node(), name, value);
}

void ClsXml::removeAttribute(Text name) {
  XmlTreeLock lock;
  node().editAttributes().removeAllNamed(trimmed(name));
}

bool ClsXml::updateAttrAt(Text path, bool autoCreate, Text name, Text value) {
  XmlTreeLock lock;
  return setAttributeOf(walk(path, autoCreate), name, value);
}

bool ClsXml::HasAttribute(Text name) {
  XmlFrame call{*this, "HasAttribute"};
  return node().attributes().hasAttribute(name);
}

bool ClsXml::HasAttrWithValue(Text name, Text value) {
  XmlFrame call{*this, "HasAttrWithValue"};
  return hasAttrWithValue(name, value);
}

std::optional<std::string> ClsXml::GetAttrValue(Text name) {
  XmlFrame call{*this, "GetAttrValue"};
  return getAttrValue(name);
}

int ClsXml::GetAttrValueInt(Text name) {
  XmlFrame call{*this, "GetAttrValueInt"};
  return getAttrValueInt(name);
}

std::optional<std::string> ClsXml::GetChildAttrValue(Text path, Text name) {
  XmlFrame call{*this, "GetChildAttrValue"};
  return getChildAttrValue(path, name);
}

std::string ClsXml::GetAttributeName(int index) {
  XmlFrame call{*this, "GetAttributeName"};
  const XmlAttribute* attribute = node().attributes().at(toIndex(index));
  return attribute ? attribute->name : "";
}

std::optional<std::string> ClsXml::GetAttributeValue(int index) {
  XmlFrame call{*this, "GetAttributeValue"};
  const XmlAttribute* attribute = node().attributes().at(toIndex(index));
  if (!attribute) return std::nullopt;
  return attribute->value;
}

int ClsXml::GetAttributeValueInt(int index) {
  XmlFrame call{*this, "GetAttributeValueInt"};
  const XmlAttribute* attribute = node().attributes().at(toIndex(index));
  return attribute ? parseDecimalInt(attribute->value) : 0;
}

bool ClsXml::AddAttribute(Text name, Text value) {
  XmlFrame call{*this, "AddAttribute"};
  addAttribute(name, value);
  return true;
}

bool ClsXml::AddAttributeInt(Text name, int value) {
  return AddAttribute(name, std::to_string(value));
}

void ClsXml::AddOrUpdateAttribute(Text name, Text value) {
  XmlFrame call{*this, "AddOrUpdateAttribute"};
  updateAttribute(name, value);
}

void ClsXml::AddOrUpdateAttributeI(Text name, int value) {
  AddOrUpdateAttribute(name, std::to_string(value));
}

bool ClsXml::UpdateAttribute(Text name, Text value) {
  XmlFrame call{*this, "UpdateAttribute"};
  return setAttributeOf(&node(), name, value);
}

bool ClsXml::UpdateAttributeInt(Text name, int value) {
  XmlFrame call{*this, "UpdateAttributeInt"};
  return !name.empty() && setAttributeOf(&node(), name, std::to_string(value));
}

bool ClsXml::UpdateAttrAt(Text path, bool autoCreate, Text name, Text value) {
  XmlFrame call{*this, "UpdateAttrAt"};
  if (!setAttributeOf(call.paths().navigatePath(node(), path, autoCreate), name, value)) return call.fail();
  return true;
}

void ClsXml::AddToAttribute(Text name, int amount) {
  XmlFrame call{*this, "AddToAttribute"};
  updateAttribute(name, std::to_string(int64_t{getAttrValueInt(name)} + amount));
}

bool ClsXml::RemoveAttribute(Text name) {
  XmlFrame call{*this, "RemoveAttribute"};
  removeAttribute(name);
  return true;
}

bool ClsXml::RemoveAllAttributes() {
  XmlFrame call{*this, "RemoveAllAttributes"};
  node().editAttributes().removeAllAttributes();
  return true;
}

int ClsXml::PruneAttribute(Text name) {
  XmlFrame call{*this, "PruneAttribute"};
  return static_cast<int>(pruneAttribute(node(), name));
}

}  // namespace quorvan
