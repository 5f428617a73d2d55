#pragma once

#include "docmodel/xml/tree_node.h"

namespace quorvan {

class LogBase;

struct XmlWriteOptions {
  // Without indentation and line breaks.
  bool compact = false;
  bool declaration = true;
};

// The element with its subtree, in UTF-8. A root is preceded by its document's declaration, style sheets,
// DOCTYPE and other instructions.
std::string createXml(const TreeNode& node, const XmlWriteOptions& options = {});

// The same for a charset that lacks some characters: these become numeric references, and where XML has no
// references (in a name, a CDATA section or the prolog) they fail the call. The result is still UTF-8.
std::optional<std::string> createXmlForCharset(const TreeNode& node, const XmlWriteOptions& options,
                                               const std::function<bool(char32_t)>& charsetHas, LogBase& log);

}  // namespace quorvan
