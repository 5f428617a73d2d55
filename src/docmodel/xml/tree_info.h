#pragma once

#include <string>
#include <vector>

#include "docmodel/xml/attribute_set.h"

namespace quorvan {

class TreeNode;

// One XML document: it owns the root element, and holds what is written before it. It lives for as long as a
// TreeNodeRef stands on any of its elements.
class TreeInfo {
public:
  TreeInfo(const TreeInfo&) = delete;
  TreeInfo& operator=(const TreeInfo&) = delete;

  int getTreeId() const { return m_id; }

  std::optional<std::string_view> getDocEncoding() const { return declaration.getAttributeValue("encoding"); }

  // Each also gives the declaration its version, if it has none.
  void setDocEncoding(std::string_view charset) { declare("encoding", charset); }

  void setDocEncodingIfAbsent(std::string_view charset);

  void setStandalone(bool standalone) { declare("standalone", standalone ? "yes" : "no"); }

  // Removes the style sheets that contain name="value", where "*" stands for any name or value; returns their
  // number.
  size_t removeStyleSheet(std::string_view name, std::string_view value);

  AttributeSet declaration;
  std::vector<std::string> styleSheets;
  std::string docType;
  std::string instructions;
  bool emitBom = false;
  bool emitCompact = false;

private:
  friend class TreeNode;
  friend class TreeNodeRef;

  TreeInfo();
  ~TreeInfo();

  void declare(std::string_view name, std::string_view value);
  void deleteIfUnused();

  const int m_id;
  TreeNode* m_root = nullptr;
  size_t m_refCount = 0;  // The sum of the reference counts of its nodes.
};

}  // namespace quorvan
