// The life of a ClsXml, and its properties.

#include "docmodel/xml/cls_xml.h"

#include "core/string_ops.h"
#include "docmodel/xml/xml_path.h"
#include "docmodel/xml/xml_syntax.h"

namespace quorvan {

namespace {

const QuorvanCritSec& treeCritSec() {
  static const QuorvanCritSec critSec;
  return critSec;
}

}  // namespace

XmlTreeLock::XmlTreeLock() : CritSecExitor{treeCritSec()} {}

ClsXml::ClsXml() : m_node{TreeNode::createRoot("unnamed")} {}

ClsXml::ClsXml(TreeNode& node) {
  XmlTreeLock lock;
  m_node.emplace(node);
}

ClsXml::~ClsXml() {
  XmlTreeLock lock;
  m_node.reset();
}

Ref<ClsXml> ClsXml::createFromTn(TreeNode* node) const {
  XmlTreeLock lock;
  if (!node) return nullptr;

  auto xml = makeRef<ClsXml>(*node);
  xml->put_EmitXmlDecl(m_emitXmlDecl);
  xml->put_SortCaseInsensitive(m_sortCaseInsensitive);
  return xml;
}

bool ClsXml::moveTo(TreeNode* node) {
  if (node) *m_node = TreeNodeRef{*node};
  return node != nullptr;
}

void ClsXml::takeTree(const ClsXml& other) {
  XmlTreeLock lock;
  moveTo(&other.node());
  put_EmitXmlDecl(other.m_emitXmlDecl);
  put_SortCaseInsensitive(other.m_sortCaseInsensitive);
}

PathIndexes ClsXml::indexes() const {
  XmlTreeLock lock;
  return m_indexes;
}

void ClsXml::put_I(int index) {
  XmlTreeLock lock;
  m_indexes.i = index;
}

void ClsXml::put_J(int index) {
  XmlTreeLock lock;
  m_indexes.j = index;
}

void ClsXml::put_K(int index) {
  XmlTreeLock lock;
  m_indexes.k = index;
}

std::string ClsXml::get_Tag() const {
  XmlTreeLock lock;
  return node().getTag();
}

void ClsXml::put_Tag(Text tag) {
  XmlTreeLock lock;
  node().setTag(tag);
}

std::string ClsXml::get_TagNsPrefix() const {
  return std::string{getBefore(get_Tag(), ":")};
}

void ClsXml::put_TagNsPrefix(Text prefix) {
  XmlTreeLock lock;
  put_Tag(prefix.empty() ? get_TagUnprefixed() : std::string{prefix} + ':' + get_TagUnprefixed());
}

std::string ClsXml::get_TagUnprefixed() const {
  return std::string{xmlLocalName(get_Tag())};
}

void ClsXml::put_TagUnprefixed(Text name) {
  XmlTreeLock lock;
  put_Tag(containsChar(get_Tag(), ':') ? (get_TagNsPrefix() + ':').append(name) : std::string{name});
}

std::string ClsXml::get_TagPath() const {
  XmlTreeLock lock;
  return tagPathOf(node());
}

std::string ClsXml::get_Content() const {
  XmlTreeLock lock;
  return node().getContent();
}

void ClsXml::put_Content(Text content) {
  XmlTreeLock lock;
  node().setContent(content);
}

int ClsXml::get_ContentInt() const {
  XmlTreeLock lock;
  return node().getContentInt();
}

void ClsXml::put_ContentInt(int value) {
  put_Content(std::to_string(value));
}

bool ClsXml::get_Cdata() const {
  XmlTreeLock lock;
  return node().getCdata();
}

void ClsXml::put_Cdata(bool cdata) {
  XmlTreeLock lock;
  node().setCdata(cdata);
}

bool ClsXml::get_IsBase64() const {
  XmlTreeLock lock;
  return node().hasContent() && looksLikeBase64(node().storedContent());
}

int ClsXml::get_NumAttributes() const {
  XmlTreeLock lock;
  return static_cast<int>(node().attributes().size());
}

int ClsXml::get_NumChildren() const {
  XmlTreeLock lock;
  return static_cast<int>(node().getNumChildren());
}

std::string ClsXml::get_DocType() const {
  XmlTreeLock lock;
  return node().tree().docType;
}

void ClsXml::put_DocType(Text docType) {
  XmlTreeLock lock;
  node().tree().docType = docType;
}

bool ClsXml::get_EmitBom() const {
  XmlTreeLock lock;
  return node().tree().emitBom;
}

void ClsXml::put_EmitBom(bool emit) {
  XmlTreeLock lock;
  node().tree().emitBom = emit;
}

bool ClsXml::get_EmitCompact() const {
  XmlTreeLock lock;
  return node().tree().emitCompact;
}

void ClsXml::put_EmitCompact(bool compact) {
  XmlTreeLock lock;
  node().tree().emitCompact = compact;
}

std::string ClsXml::get_Encoding() const {
  XmlTreeLock lock;
  return std::string{node().tree().getDocEncoding().value_or("utf-8")};
}

void ClsXml::put_Encoding(Text charset) {
  std::string name{trimmed(charset)};
  removeAnyOf(name, " \n\r<>/");

  XmlTreeLock lock;
  node().tree().setDocEncoding(name);
}

bool ClsXml::get_Standalone() const {
  XmlTreeLock lock;
  return equalsIgnoreCase(node().tree().declaration.getAttributeValue("standalone").value_or(""), "yes");
}

void ClsXml::put_Standalone(bool standalone) {
  XmlTreeLock lock;
  node().tree().setStandalone(standalone);
}

int ClsXml::get_TreeId() const {
  XmlTreeLock lock;
  return node().tree().getTreeId();
}

}  // namespace quorvan
