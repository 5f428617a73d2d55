/*
 * Reads and edits one property by way of the rdf:Description that declares its prefix. The
 * constructor looks up rdf:RDF and that description once, and the other methods work from these
 * two pointers. A property may be stored as a child element or as an attribute; getSimple,
 * setSimple and remove handle both forms. The setters use the description without checking it, so
 * ensureDescription must have returned true before they are called.
 */
#include "docmodel/xmp/xmp_property.h"

#include <algorithm>

#include "core/string_ops.h"
#include "docmodel/xml/xml_syntax.h"
#include "docmodel/xmp/xmp_namespaces.h"

namespace quorvan {

namespace {

constexpr std::string_view descriptionTag = "rdf:Description";

TreeNode& childWithTag(TreeNode& parent, std::string_view tag) {
  TreeNode* child = parent.getChildWithTag(tag);
  return child ? *child : parent.appendNewChild(tag);
}

TreeNode* arrayIn(const TreeNode& property) {
  for (const std::string_view tag : {"rdf:Bag", "rdf:Alt", "rdf:Seq"}) {
    if (TreeNode* array = property.getChildWithTag(tag)) return array;
  }
  return nullptr;
}

// The "rdf:" and the case do not matter: "rdf:seq" and "Seq" both give "rdf:Seq". Whatever is
// neither a bag nor a seq gives "rdf:Alt", an empty type included.
std::string_view arrayTag(std::string_view type) {
  if (beginsWithIgnoreCase(type, "rdf:")) type = xmlLocalName(type);
  if (equalsIgnoreCase(type, "bag")) return "rdf:Bag";
  return equalsIgnoreCase(type, "seq") ? "rdf:Seq" : "rdf:Alt";
}

bool isProperty(const XmlAttribute& attribute) {
  return getBefore(attribute.name, ":") != "xmlns" && attribute.name != "rdf:about" &&
         attribute.name != "about";
}

}  // namespace

// Members are initialised in the order of their declaration. As findDescrip reads the name, the
// log and m_rdf, m_description has to stay declared after them.
XmpProperty::XmpProperty(const ClsXml& document, std::string_view name, LogBase& log)
    : m_name{cleanXmlName(name)},
      m_log{log},
      m_root{document.node().getRoot()},
      m_rdf{m_root->getTag() == "rdf:RDF" ? &*m_root : m_root->getFirstChild()},
      m_description{findDescrip()} {}

std::string_view XmpProperty::prefix() const {
  return getBefore(m_name, ":");
}

TreeNode* XmpProperty::findDescrip() const {
  LogContextExitor context{m_log, "findDescrip"};
  m_log.logData("namespace", prefix());
  if (!m_rdf) return m_log.fail("Did not find rdf:RDF");
  if (m_rdf->getNumChildren() == 0) return m_log.fail("Did not find rdf:Description");

  const std::string attribute = namespaceAttribute();
  // For "dc:title" the attribute looked for is "xmlns:dc". Its presence is enough; the URI it
  // gives is not compared.
  TreeNode* description =
      m_rdf->findChild([&](const TreeNode& child) { return child.attributes().hasAttribute(attribute); });
  if (!description) m_log.logError("Failed to find matching attribute");
  return description;
}

bool XmpProperty::ensureDescription(const XmpNamespaces& namespaces) {
  if (m_description) return true;

  LogContextExitor context{m_log, "addDescrip"};
  m_log.logData("namespace", prefix());
  if (!m_rdf) return m_log.fail("Failed to find 1st child (1a)");

  m_description = &m_rdf->appendNewChild(descriptionTag);
  m_description->editAttributes().addAttribute("rdf:about", "");
  m_description->editAttributes().addAttribute(namespaceAttribute(), std::string{namespaces.uriOf(prefix())});
  return true;
}

TreeNode* XmpProperty::element() const {
  return m_description ? m_description->getChildWithTag(m_name) : nullptr;
}

std::optional<std::string> XmpProperty::getSimple() const {
  if (!m_description) return std::nullopt;
  if (const TreeNode* property = element()) return property->getContent();
  if (const auto value = m_description->getAttributeValue(m_name)) return std::string{*value};
  return m_log.fail("No prop name or attribute exists.");
}

void XmpProperty::setSimple(std::string_view value) {
  // An existing attribute is updated in place, since adding an element too would store the
  // property twice.
  if (m_description->attributes().hasAttribute(m_name)) {
    return m_description->editAttributes().updateAttribute(m_name, std::string{value});
  }

  TreeNode& property = childWithTag(*m_description, m_name);
  if (TreeNode* array = arrayIn(property)) {
    array->appendNewChild("rdf:li", value);
  } else {
    property.setContent(value);
  }
}

TreeNode& XmpProperty::newArray(std::string_view type) {
  if (TreeNode* old = element()) old->removeFromTree();
  return m_description->appendNewChild(m_name).appendNewChild(arrayTag(type));
}

TreeNode* XmpProperty::fieldHolder() const {
  TreeNode* structure = element();
  // An rdf:Description counts as the wrapper of the fields only when it is the sole child;
  // otherwise the property element itself holds them.
  TreeNode* inner =
      structure && structure->getNumChildren() == 1 ? structure->getChildWithTag(descriptionTag) : nullptr;
  return inner ? inner : structure;
}

// The flag shapes only a structure that is new. An existing one keeps its form, because
// fieldHolder finds the fields in either.
void XmpProperty::setField(std::string_view field, std::string_view value, bool innerDescription) {
  if (!element()) {
    TreeNode& structure = m_description->appendNewChild(m_name);
    if (innerDescription) {
      structure.appendNewChild(descriptionTag);
    } else {
      structure.editAttributes().addAttribute("rdf:parseType", "Resource");
    }
  }
  childWithTag(*fieldHolder(), cleanXmlName(field)).setContent(value);
}

bool XmpProperty::remove() {
  if (!m_description) return m_rdf != nullptr;

  TreeNode* property = element();
  if (!property) {
    m_description->editAttributes().removeAllNamed(m_name);
    return true;
  }

  property->removeFromTree();
  // Namespace declarations and rdf:about are not properties, so a description left with only those
  // is removed.
  if (m_description->getNumChildren() == 0 &&
      std::ranges::none_of(m_description->attributes().all(), isProperty)) {
    // The pointer is cleared as the node goes, so that later calls see no description rather than
    // a detached one.
    std::exchange(m_description, nullptr)->removeFromTree();
  }
  return true;
}

}  // namespace quorvan
