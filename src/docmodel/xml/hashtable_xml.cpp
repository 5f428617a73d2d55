// Reads the XML form of a Hashtable. The names of the elements do not matter: each child of the root is an
// entry, with its key first and its value second.
#include "basics/cls_hashtable.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "docmodel/xml/xml_parser.h"

namespace quorvan {
namespace {

std::string contentOf(const TreeNode* element) {
  return element ? element->getContent() : "";
}

}  // namespace

bool ClsHashtable::AddFromXmlSb(const ClsStringBuilder& xml) {
  CritSecExitor lock{*this};
  _qvHashMap& entries = map();

  // The parser makes up a root for a text without elements.
  const TreeNodeRef root = parseXml(xml.view());
  if (!containsSubstring(xml.view(), '<' + std::string{root->getTag()})) return false;

  for (size_t index = 0; const TreeNode* entry = root->getChild(index); ++index) {
    const std::string key = contentOf(entry->getChild(0));
    if (!key.empty()) entries.hashInsertString(key, contentOf(entry->getChild(1)));
  }
  return true;
}

}  // namespace quorvan
