// The HTML tokenizer and tree builder, and the text renderer over their trees.

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "docmodel/xml/xml_writer.h"
#include "text/convert/code_page.h"
#include "webdocs/html/html_namespaces.h"
#include "webdocs/html/html_parse.h"
#include "webdocs/html/html_text_render.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the options.
  const uint8_t options = data[0];
  const std::string_view html = asText(ByteView{data + 1, size - 1});
  LogNull log;

  _qvHtmlParse parser;
  if (options & 1) parser.undropTextFormattingTags();
  if (options & 2) parser.dropTagType("comment");
  parser.put_DropCustomTags((options & 4) != 0);
  parser.put_Nbsp((options >> 3) & 3);

  const auto root = parser.parseHtml(html, (options & 32) ? codepage::kLatin1 : codepage::kUtf8, log);
  if (!root) std::abort();
  createXml(**root);

  // A reader that knows namespaces takes every name, and finds each prefix declared on the root.
  const auto declared = [&](std::string_view name) {
    const std::string_view prefix = htmlns::prefixOf(name);
    return prefix.empty() || prefix == "xmlns" || (*root)->getAttributeValue("xmlns:" + std::string{prefix});
  };
  // The namespace of a prefix on `node`: the nearest declaration of it, on the node or above.
  const auto namespaceOf = [](const TreeNode* node, std::string_view prefix) {
    if (prefix.empty()) return std::string{};
    if (prefix == "xmlns") return std::string{"http://www.w3.org/2000/xmlns/"};
    for (; node; node = node->getParent()) {
      if (const auto uri = node->getAttributeValue("xmlns:" + std::string{prefix})) return std::string{*uri};
    }
    std::abort();
  };
  std::vector<const TreeNode*> pending{&**root};
  while (!pending.empty()) {
    const TreeNode* node = pending.back();
    pending.pop_back();
    if (!htmlns::isElementName(node->getTag()) || !declared(node->getTag())) std::abort();
    // No two attributes with one local name in one namespace.
    std::set<std::pair<std::string, std::string>> expanded;
    for (const XmlAttribute& attribute : node->attributes().all()) {
      if (!htmlns::isAttributeName(attribute.name) || !declared(attribute.name) ||
          !htmlns::isAcceptedDeclaration(attribute.name, attribute.value))
        std::abort();
      const std::string_view prefix = htmlns::prefixOf(attribute.name);
      const std::string local = attribute.name.substr(prefix.empty() ? 0 : prefix.size() + 1);
      if (!expanded.emplace(namespaceOf(node, prefix), local).second) std::abort();
    }
    for (const TreeNode* child : node->children()) pending.push_back(child);
  }

  // Growing a line in place must give what taking it back gives.
  const int margin = (options & 64) ? 0 : 20;
  const std::string grown = renderHtmlText(**root, {.rightMargin = margin, .incremental = true});
  if (margin == 0 && grown != renderHtmlText(**root, {.rightMargin = margin, .incremental = false}))
    std::abort();

  std::string text{html};
  _qvHtmlParse::decodeEntities(text);
  std::string tag;
  _qvHtmlParse::scanTag(html, 0, tag, false);
  _qvHtmlParse::TagKind kind{};
  std::string name;
  _qvHtmlParse::getTagId(tag, kind, name);
  return 0;
}
