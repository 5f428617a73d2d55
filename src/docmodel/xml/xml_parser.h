#pragma once

#include "docmodel/xml/tree_node.h"

namespace quorvan {

struct XmlParseOptions {
  // Drops the white space round each piece of text.
  bool trim = true;

  // Without `trim`, still drops it round the whole text of an element that has children, where it is
  // indentation.
  bool trimMixedContent = true;

  // A repeated attribute keeps only its last value.
  bool replaceDuplicateAttributes = false;
  bool lowercaseAttributeNames = false;

  // Puts a blank between pieces of text that a comment or instruction parts, where nothing stood; without
  // it they are joined as they stand, as the text content of XML is.
  bool blankBetweenPieces = true;
};

// The root of a new tree, read from UTF-8 up to the first NUL. Parsing never fails: a text without elements
// gives a root named "empty", any end tag closes the open element, comments are dropped, the pieces of text
// of an element are joined into one, and whatever follows the root is ignored. Entities are neither expanded
// nor fetched.
TreeNodeRef parseXml(std::string_view text, const XmlParseOptions& options = {});

}  // namespace quorvan
