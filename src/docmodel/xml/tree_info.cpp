/*
 * Numbers the trees, keeps the XML declaration in order by adding a version before any other
 * change to it, edits the style sheet lines, and deletes a document with all its elements once its
 * handle count is zero.
 */
#include "docmodel/xml/tree_info.h"

#include <atomic>

#include "docmodel/xml/tree_node.h"

namespace quorvan {

namespace {

std::atomic<int> nextTreeId = 100;

}  // namespace

TreeInfo::TreeInfo() : m_id{nextTreeId++} {}

TreeInfo::~TreeInfo() {
  if (m_root) TreeNode::deleteSubtree(m_root);
}

void TreeInfo::deleteIfUnused() {
  if (m_refCount == 0) delete this;
}

void TreeInfo::declare(std::string_view name, std::string_view value) {
  if (!declaration.hasAttribute("version")) declaration.addAttribute("version", "1.0");
  declaration.updateAttribute(name, std::string{value});
}

void TreeInfo::setDocEncodingIfAbsent(std::string_view charset) {
  if (!getDocEncoding()) setDocEncoding(charset);
}

size_t TreeInfo::removeStyleSheet(std::string_view name, std::string_view value) {
  std::string wanted = name == "*" ? "=" : std::string{name} + '=';
  // For "type" and "text/xsl" the text sought is type="text/xsl"; a "*" name leaves ="text/xsl",
  // and a "*" value leaves type=.
  if (value != "*") wanted += '"' + std::string{value} + '"';

  // Two stars take every line, even one without "=".
  const bool all = name == "*" && value == "*";
  return std::erase_if(styleSheets,
                       [&](const std::string& line) { return all || containsSubstring(line, wanted); });
}

}  // namespace quorvan
