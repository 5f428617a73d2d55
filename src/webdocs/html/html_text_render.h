// Renders the tree of an HTML page as plain text for reading.
#pragma once

#include <string>

#include "docmodel/xml/tree_node.h"

namespace quorvan {

struct HtmlTextOptions {
  // The column at which running text wraps; 0 or less for none.
  int rightMargin = 80;
  bool suppressLinks = false;

  // Without a margin, a line of running text grows by each text in place instead of being taken back and
  // collapsed again. The result is the same; tests compare the two.
  bool incremental = true;
};

// Paragraphs and headings are set off by blank lines, list items, divisions and cells start lines, list
// items and quotations are indented by four, preformatted text stays as it is, rules are drawn with '-',
// and links follow their text as "<url>". Lines end with CR LF.
std::string renderHtmlText(const TreeNode& root, const HtmlTextOptions& options);

}  // namespace quorvan
