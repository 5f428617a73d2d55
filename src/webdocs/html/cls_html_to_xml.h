#pragma once

#include <vector>

#include "runtime/cls_base.h"
#include "webdocs/html/html_parse.h"

namespace quorvan {

class ClsBinData;
class ClsStringBuilder;

// Turns an HTML page of any quality into well-formed XML: an element for each kept tag, "text" elements
// for text, and the nesting repaired. It owns the parser's options.
class ClsHtmlToXml : public ClsBase {
public:
  bool get_DropCustomTags() const { return m_parser.get_DropCustomTags(); }
  void put_DropCustomTags(bool drop) { m_parser.put_DropCustomTags(drop); }
  int get_Nbsp() const { return m_parser.get_Nbsp(); }
  void put_Nbsp(int mode) { m_parser.put_Nbsp(mode); }
  XString get_Html() const;
  void put_Html(const XString& html);
  XString get_XmlCharset() const;
  void put_XmlCharset(const XString& charset);

  void DropTagType(const XString& name);
  void UndropTagType(const XString& name);
  void DropTextFormattingTags();
  void UndropTextFormattingTags();

  void SetHtmlBytes(ByteView bytes);
  bool SetHtmlBd(ClsBinData& data);
  bool SetHtmlFromFile(const XString& path);

  std::optional<XString> ToXml();
  bool ToXmlSb(ClsStringBuilder& builder);
  std::optional<XString> Xml() { return ToXml(); }
  bool ConvertFile(const XString& inPath, const XString& outPath);

  std::optional<DataBuffer> ReadFile(const XString& path);
  std::optional<XString> ReadFileToString(const XString& path, const XString& charset);
  bool WriteFile(const XString& path, ByteView bytes);
  bool WriteStringToFile(const XString& text, const XString& path, const XString& charset);

  // For the text converter, which owns one of these: the page's tree, with the XML declaration's encoding.
  std::optional<TreeNodeRef> toTree(LogBase& log) const;
  std::optional<std::string> toXml(LogBase& log) const;

  // Walks a tree made by this class. The forms with their fields, one line for each property:
  // "--form", "Name:...", "Action:..."; "----input", "Type:", "Name:", "Value:"; and so on.
  static void formsToText(const TreeNode& root, std::string& out);
  // The href of each a and area element, decoded, with its text in lower case, in document order.
  static void collectLinks(const TreeNode& root, std::vector<std::string>& urls,
                           std::vector<std::string>& texts);
  // Decodes the escapes of printable ASCII, as the link scanner does.
  static void decodeHrefText(std::string& href);

  // For the page's own text, after the setter's rewriting.
  void setHtmlUtf8(std::string_view html);

  size_t getMemoryUsage() const override { return m_html.getMemoryUsage(); }

private:
  bool setHtmlBytes(ByteView bytes, LogBase& log);

  _qvHtmlParse m_parser;
  std::string m_xmlCharset;
  XString m_html;
};

}  // namespace quorvan
