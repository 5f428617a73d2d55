#pragma once

#include "docmodel/xml/cls_xml.h"

namespace quorvan {

class XmpNamespaces;

// One property of an XMP document, which stays locked for as long as this lives. The root holds rdf:RDF (or
// is it), and that holds the descriptions; a property is a child element or an attribute of the description
// of its prefix.
class XmpProperty {
public:
  XmpProperty(const ClsXml& document, std::string_view name, LogBase& log);

  // Adds the description if it is missing, as the setters require.
  [[nodiscard]] bool ensureDescription(const XmpNamespaces& namespaces);
  bool hasDescription() const { return m_description != nullptr; }

  // Null unless the property is an element.
  TreeNode* element() const;

  std::optional<std::string> getSimple() const;

  // Appends an item if the property is an array.
  void setSimple(std::string_view value);

  // Replaces the property by an empty rdf:Bag, rdf:Seq or rdf:Alt, and returns that.
  TreeNode& newArray(std::string_view type);

  // The element whose children are the fields of a structure; null when there is no such property.
  TreeNode* fieldHolder() const;
  void setField(std::string_view field, std::string_view value, bool innerDescription);

  // A description goes with its last element, unless it still has properties among its attributes. False only
  // for a document without rdf:RDF.
  bool remove();

private:
  TreeNode* findDescrip() const;
  std::string_view prefix() const;
  std::string namespaceAttribute() const { return std::string{"xmlns:"}.append(prefix()); }

  XmlTreeLock m_lock;
  const std::string m_name;
  LogBase& m_log;
  const TreeNodeRef m_root;
  TreeNode* const m_rdf;
  TreeNode* m_description;
};

}  // namespace quorvan
