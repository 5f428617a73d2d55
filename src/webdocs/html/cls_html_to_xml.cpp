/*
 * Holds an HTML page as UTF-8 text, has a parser build a tree from it and serializes that tree as
 * XML. A page arrives as text through put_Html or as bytes through setHtmlBytes, which first
 * settles the code page; toTree then parses it and records an encoding name, and toXml serializes
 * the result and checks it. ConvertFile takes its own route from file to file: it chooses a code
 * page, parses the bytes directly and leaves the held page alone. The static functions at the end
 * list the forms and links of a finished tree.
 */
#include "webdocs/html/cls_html_to_xml.h"

#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "docmodel/html/html_help.h"
#include "docmodel/html/html_scan.h"
#include "docmodel/html/html_tokens.h"
#include "docmodel/xml/xml_encoding.h"
#include "docmodel/xml/xml_writer.h"
#include "files/fs/file_sys.h"
#include "runtime/method_frame.h"
#include "text/convert/charset.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"

namespace quorvan {
namespace {

// A file with many zero bytes at its start is UTF-16 without a byte-order mark.
bool looksLikeUtf16(ByteView bytes) {
  const ByteView start = bytes.first(std::min<size_t>(bytes.size(), 16));
  // Latin text in UTF-16 has a zero in each two-byte unit, so "<html>" alone gives six zeros in
  // twelve bytes and passes. Input with fewer than five bytes can't pass.
  return std::ranges::count(start, uint8_t{0}) > 4;
}

std::string attributeOf(const TreeNode& node, std::string_view name) {
  // A missing attribute and an empty one both come back as an empty string, so callers can't tell
  // them apart.
  return std::string{node.getAttributeValue(name).value_or("")};
}

// Line breaks as blanks, runs of blanks as one, trimmed.
std::string tidied(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    // The empty test drops leading blanks, so at most one trailing blank is left for the loop
    // below: " a \n b " becomes "a b".
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Depth first, in document order, without recursion.
template <class Visit>
void walk(const TreeNode& root, Visit visit) {
  // The stack holds the nodes still to visit. Keeping it on the heap means that a deeply nested
  // page can't exhaust the call stack.
  std::vector<const TreeNode*> pending{&root};
  while (!pending.empty()) {
    const TreeNode* node = pending.back();
    pending.pop_back();
    visit(*node);
    const auto children = node->children();
    // Children are pushed last to first, so the first child is popped next and its whole subtree
    // is visited before its sibling.
    for (auto child = children.rbegin(); child != children.rend(); ++child) pending.push_back(*child);
  }
}

// The text of a link: its text and the alt texts of its images.
void appendLinkText(const TreeNode& link, std::string& text) {
  walk(link, [&](const TreeNode& node) {
    std::string piece;
    if (node.getTag() == "text") piece = node.getContent();
    if (node.getTag() == "img") piece = attributeOf(node, "alt");
    if (piece.empty()) return;
    // One blank goes between pieces, so a text "Read" followed by an image with alt "more" gives
    // "Read more".
    if (!text.empty()) text += ' ';
    text += piece;
  });
}

int declaredCodePage(std::string_view html) {
  const std::string declared = _qvHtmlHelp::getCharset(html);
  // With no declaration the result is kNone, which sends ConvertFile on to its next source for the
  // code page.
  return declared.empty() ? codepage::kNone : CharsetNaming::charsetToCodePage(declared);
}

}  // namespace

XString ClsHtmlToXml::get_Html() const {
  CritSecExitor lock{*this};
  return m_html;
}

void ClsHtmlToXml::put_Html(const XString& html) {
  CritSecExitor lock{*this};
  setHtmlUtf8(html);
}

void ClsHtmlToXml::setHtmlUtf8(std::string_view html) {
  // A bare <a> tag is taken for a mistyped end tag. One spelled in a comment, a script, a style or an
  // attribute value is no tag, and stays; the text of a textarea, a title and the like is read as markup by
  // the tree, and there the spelling is taken as before.
  std::string text;
  // `copied` is the place in the input up to which everything is already in `text`. Each step
  // below appends the part from there on and then moves it forward, so nothing is lost or doubled.
  size_t copied = 0;
  const auto replaceIn = [&](size_t to) {
    std::string piece{html.substr(copied, to - copied)};
    replaceAllOccurrences(piece, "<a>", "</a>");
    replaceAllOccurrences(piece, "<A>", "</a>");
    text += piece;
    copied = to;
  };
  forEachHtmlTag(html, [&](const HtmlToken& tag) {
    const std::string_view spelled = html.substr(tag.from, tag.to - tag.from);
    text.append(html, copied, tag.from - copied);
    // The tag must be spelled exactly so: `<a href="x">y<a>` becomes `<a href="x">y</a>`, while a
    // tag with attributes or blanks inside stays as it is.
    text += !tag.endTag && (spelled == "<a>" || spelled == "<A>") ? std::string_view{"</a>"} : spelled;
    copied = tag.to;
    // `textTo` lies past `to` when the scanner took the element's content as plain text. That
    // content yields no tags of its own here, so the spelling is replaced in it directly, except
    // in scripts and styles.
    if (tag.textTo > tag.to && tag.name != "script" && tag.name != "style") replaceIn(tag.textTo);
    return true;
  });
  // Carries over what follows the last tag, or the whole input when it has no tags.
  text.append(html, copied);
  m_html.setVerbatim(text);
}

XString ClsHtmlToXml::get_XmlCharset() const {
  CritSecExitor lock{*this};
  return XString{m_xmlCharset};
}

void ClsHtmlToXml::put_XmlCharset(const XString& charset) {
  CritSecExitor lock{*this};
  m_xmlCharset = charset.getUtf8();
}

void ClsHtmlToXml::DropTagType(const XString& name) {
  CritSecExitor lock{*this};
  m_parser.dropTagType(name);
}

void ClsHtmlToXml::UndropTagType(const XString& name) {
  CritSecExitor lock{*this};
  m_parser.undropTagType(name);
}

void ClsHtmlToXml::DropTextFormattingTags() {
  CritSecExitor lock{*this};
  m_parser.dropTextFormattingTags();
}

void ClsHtmlToXml::UndropTextFormattingTags() {
  CritSecExitor lock{*this};
  m_parser.undropTextFormattingTags();
}

bool ClsHtmlToXml::setHtmlBytes(ByteView bytes, LogBase& log) {
  // What the bytes themselves show comes first, then the charset that the page declares, and last
  // Latin-1.
  int codePage = detectObviousCodePage(bytes).value_or(codepage::kNone);
  if (codePage == codepage::kNone) {
    const std::string declared = _qvHtmlHelp::getCharset(asText(bytes));
    if (!declared.empty()) {
      log.logData("detectedCharset", declared);
      codePage = CharsetNaming::charsetToCodePage(declared);
    }
    if (codePage == codepage::kNone) {
      if (declared.empty()) log.logInfo("No detected charset, assuming iso-8859-1.");
      // Reached without a declaration and also with one whose name gives no code page. Latin-1 has
      // a character for each byte value, so it can stand in for an unknown charset.
      codePage = codepage::kLatin1;
    }
  }
  _qvHtmlHelp::logBytesNotText(asText(bytes), codePage, log);
  // Bytes taken as UTF-8 are copied without conversion, so malformed sequences aren't replaced at
  // this step; toXml tests its result for them.
  std::string text = codePage == codepage::kUtf8 ? std::string{asText(bytes)} : bytesToText(bytes, codePage);
  // The mark is removed after the conversion, so that one carried over from another encoding goes
  // as well.
  if (hasUtf8Bom(text)) text.erase(0, utf8Bom.size());
  // This path doesn't go through setHtmlUtf8, so a bare <a> tag in a page set from bytes isn't
  // rewritten here.
  m_html.setFromUtf8(text);
  return true;
}

void ClsHtmlToXml::SetHtmlBytes(ByteView bytes) {
  LightFrame call{*this, "SetHtmlBytes"};
  (void)setHtmlBytes(bytes, call.log());
}

bool ClsHtmlToXml::SetHtmlBd(ClsBinData& data) {
  LightFrame call{*this, "SetHtmlBd"};
  return setHtmlBytes(data.data(), call.log());
}

bool ClsHtmlToXml::SetHtmlFromFile(const XString& path) {
  MethodFrame call{*this, "SetHtmlFromFile"};
  call.log().logData("filepath", path);
  const auto bytes = FileSys::readEntireFile(path, call.log());
  // When the file can't be read, setHtmlBytes isn't called and the page held before stays.
  return call.finish(bytes && setHtmlBytes(*bytes, call.log()));
}

std::optional<TreeNodeRef> ClsHtmlToXml::toTree(LogBase& log) const {
  log.logDataLong("HtmlCodePage", codepage::kUtf8);
  // The held text is already UTF-8, so it is parsed as such whatever charset its meta element
  // names.
  auto root = m_parser.parseHtml(m_html, codepage::kUtf8, log);
  if (!root) return log.fail("Failed to parse HTML");

  // The name set by the caller wins, then the one that the page declares, then "utf-8". The number
  // in the log key tells which of the three was used.
  std::string charset = m_xmlCharset;
  if (!charset.empty()) {
    log.logData("charset1", charset);
  } else if (charset = _qvHtmlHelp::getCharset(m_html); !charset.empty()) {
    log.logData("charset2", charset);
  } else {
    charset = "utf-8";
    log.logData("charset3", charset);
  }
  (*root)->tree().setDocEncoding(charset);
  return root;
}

std::optional<std::string> ClsHtmlToXml::toXml(LogBase& log) const {
  const auto root = toTree(log);
  if (!root) return std::nullopt;
  std::string xml = createXml(**root);
  // Html set from bytes that are no UTF-8 (a surrogate's encoding) gives no XML text.
  if (!isUtf8Text(xml)) {
    _qvHtmlHelp::logBytesNotText(m_html.view(), codepage::kUtf8, log);
    return log.fail("The HTML is not all UTF-8 text.");
  }
  return xml;
}

std::optional<XString> ClsHtmlToXml::ToXml() {
  LightFrame call{*this, "ToXml"};
  auto xml = toXml(call.log());
  if (!xml) return std::nullopt;
  return XString{std::move(*xml)};
}

bool ClsHtmlToXml::ToXmlSb(ClsStringBuilder& builder) {
  LightFrame call{*this, "ToXmlSb"};
  auto xml = toXml(call.log());
  // On failure the builder keeps the text it had.
  if (!xml) return false;
  builder.text().setFromUtf8(*xml);
  return true;
}

bool ClsHtmlToXml::ConvertFile(const XString& inPath, const XString& outPath) {
  MethodFrame call{*this, "ConvertFile"};
  LogBase& log = call.log();
  log.logData("inputFile", inPath);
  log.logData("outputFile", outPath);
  const auto bytes = FileSys::readEntireFile(inPath, log);
  if (!bytes) return call.fail();

  std::string text;
  // Latin-1 stays in force when neither the page nor XmlCharset gives a code page.
  int codePage = codepage::kLatin1;
  std::string declared = _qvHtmlHelp::getCharset(asText(*bytes));
  if (std::optional<std::string> marked = _qvHtmlHelp::markedText(asText(*bytes), log)) {
    // A byte-order mark decides the charset, whatever a meta element says.
    log.logData("byteOrderMark", _qvHtmlHelp::getDocumentCharset(asText(*bytes)));
    text = std::move(*marked);
    codePage = codepage::kUtf8;
    declared = "utf-8";
  } else if (looksLikeUtf16(*bytes)) {
    _qvHtmlHelp::logBytesNotText(asText(*bytes), codepage::kUtf16Le, log);
    text = bytesToText(*bytes, codepage::kUtf16Le);
    // The text has just been converted, so the parser must be told UTF-8 and not the encoding of
    // the file.
    codePage = codepage::kUtf8;
    m_xmlCharset = "utf-8";
  } else {
    text = asText(*bytes);
    // For reading, the page's own declaration goes before XmlCharset; for the output name below,
    // the order is reversed. A page declared as windows-1251 with XmlCharset "utf-8" is thus read
    // by its own charset and labelled utf-8.
    if (const int inPage = declaredCodePage(text); inPage != codepage::kNone) {
      codePage = inPage;
    } else if (const int setPage = CharsetNaming::charsetToCodePage(m_xmlCharset);
               !m_xmlCharset.empty() && setPage != codepage::kNone) {
      codePage = setPage;
    }
    // The parser reads the page in that charset and drops the bytes that are no text in it, as its reference
    // says.
    _qvHtmlHelp::logBytesNotText(text, codePage, log);
  }

  const auto root = m_parser.parseHtml(text, codePage, log);
  if (!root) return call.fail("Failed to parse HTML");

  TreeInfo& tree = (*root)->tree();
  tree.setDocEncoding(!m_xmlCharset.empty() ? m_xmlCharset : !declared.empty() ? declared : "iso-8859-1");
  tree.emitBom = true;
  const auto xml = createEncodedXml(**root, {}, log);
  // The file is written only after the whole document has been parsed and encoded, so a failure in
  // either step leaves `outPath` untouched.
  return call.finish(xml && FileSys::writeEntireFile(outPath, *xml, log));
}

std::optional<DataBuffer> ClsHtmlToXml::ReadFile(const XString& path) {
  MethodFrame call{*this, "ReadFile"};
  auto bytes = FileSys::readEntireFile(path, call.log());
  if (!bytes) call.log().logError("Failed to read file");
  return bytes;
}

std::optional<XString> ClsHtmlToXml::ReadFileToString(const XString& path, const XString& charset) {
  MethodFrame call{*this, "ReadFileToString"};
  XString text;
  if (!call.finish(text.loadFileUtf8(path, charset, call.log()))) return std::nullopt;
  return text;
}

bool ClsHtmlToXml::WriteFile(const XString& path, ByteView bytes) {
  MethodFrame call{*this, "WriteFile"};
  return FileSys::writeEntireFile(path, bytes, call.log());
}

bool ClsHtmlToXml::WriteStringToFile(const XString& text, const XString& path, const XString& charset) {
  MethodFrame call{*this, "WriteStringToFile"};
  return text.saveToFile(path, charset, false, call.log());
}

void ClsHtmlToXml::formsToText(const TreeNode& root, std::string& out) {
  // The dashes show the kind of element, not its depth, and no line marks the end of a form. A
  // field belongs to a form only by following it in the list.
  walk(root, [&](const TreeNode& node) {
    const std::string& tag = node.getTag();
    if (tag == "form") {
      out += "--form\nName:" + attributeOf(node, "name") + "\nAction:" + attributeOf(node, "action") + "\n";
    } else if (tag == "input") {
      const std::string type = attributeOf(node, "type");
      // Leaves the visitor for this node only; the walk goes on.
      if (type == "submit" || type == "reset") return;
      out += "----input\nType:" + type + "\nName:" + attributeOf(node, "name") +
             "\nValue:" + attributeOf(node, "value") + "\n";
    } else if (tag == "select") {
      out += "----select\nName:" + attributeOf(node, "name") + "\n";
    } else if (tag == "option") {
      // Only the first child's own content serves as the label, and an option without children
      // gives an empty "Text:" line.
      const TreeNode* first = node.getFirstChild();
      out += "------option\nValue:" + attributeOf(node, "value") +
             "\nText:" + tidied(first ? first->getContent() : "") + "\n";
    } else if (tag == "textarea") {
      out += "----textarea\nName:" + attributeOf(node, "name") + "\n";
    }
  });
}

void ClsHtmlToXml::collectLinks(const TreeNode& root, std::vector<std::string>& urls,
                                std::vector<std::string>& texts) {
  // Each name gets a walk of its own, so all links of a elements come before those of area
  // elements, with document order kept within each group.
  for (const std::string_view wanted : {"a", "area"}) {
    walk(root, [&](const TreeNode& node) {
      if (node.getTag() != wanted) return;
      std::string href = attributeOf(node, "href");
      if (href.empty()) return;
      decodeHrefText(href);
      urls.emplace_back(trimmed(href));
      std::string text;
      appendLinkText(node, text);
      // A text is pushed for each URL, even an empty one for an image without alt, so that both
      // lists keep the same index for the same link.
      texts.push_back(toLowerAscii(tidied(text)));
    });
  }
}

void ClsHtmlToXml::decodeHrefText(std::string& href) {
  _qvHtml::decodeUrlEscapes(href);
}

}  // namespace quorvan
