/*
 * Checks that a text is well-formed XML and, if its prolog holds a DOCTYPE, writes a copy in which
 * the DTD has been applied. readWellFormedXml() prepares the text and expands entities that hold
 * markup; DocumentReader then scans the prolog, which fills the DTD, the elements, and the epilog.
 * References in text and attributes are resolved through that DTD, and declared default attributes
 * are added. Comments and processing instructions inside the root are dropped from the copy.
 * Success with an empty `out` means that there was nothing to rewrite.
 */
#include "docmodel/xml/xml_document_reader.h"

#include <vector>

#include "core/log_base.h"
#include "core/utf8.h"
#include "docmodel/text_scanner.h"
#include "docmodel/xml/xml_dtd.h"
#include "docmodel/xml/xml_encoding.h"
#include "docmodel/xml/xml_scan.h"
#include "text/convert/charset_naming.h"
#include "text/convert/code_page.h"
#include "text/strings/charset_detection.h"

namespace quorvan {

namespace {

// One reader serves one text, since the DTD and the rewrite flag stay set after read().
class DocumentReader {
public:
  DocumentReader(std::string& out, LogBase& log) : m_out{out}, m_log{log} {}

  bool read(std::string_view text) {
    TextScanner in{text};
    if (!scanXmlProlog(in, m_dtd, nullptr, m_log)) return false;
    m_rewrite = in.since(text).find("<!DOCTYPE") != std::string_view::npos;
    if (in.atEnd()) return m_log.fail("The XML holds no element.");
    std::vector<std::string_view> open;
    std::vector<XmlTagAttribute> attributes;
    XmlContentPiece piece;
    // Runs until the root is closed. In <a><b/></a>, a is pushed, the empty b is not, and </a>
    // empties the stack. A root such as <a/> ends the loop after one round.
    do {
      // open.back() exists here: the first round starts with text left, and later rounds run only
      // while an element is open.
      if (in.atEnd()) return m_log.fail("The XML ends inside an element.", "element", open.back());
      if (!scanXmlContent(in, piece, attributes, m_log)) return false;
      // Has to come before the switch, where an end tag reads open.back().
      if (open.empty() && piece.kind != XmlContentKind::StartTag)
        return m_log.fail("The XML holds no element.");
      switch (piece.kind) {
        case XmlContentKind::CharData:
          if (!charData(piece.text)) return false;
          break;
        case XmlContentKind::CdataSection:
          if (m_rewrite) m_out.append("<![CDATA[").append(piece.text).append("]]>");
          break;
        case XmlContentKind::Comment:
        case XmlContentKind::ProcessingInstruction: break;
        case XmlContentKind::EndTag:
          if (piece.text != open.back()) return m_log.fail("Mismatched end tag.", "element", piece.text);
          open.pop_back();
          if (m_rewrite) m_out.append("</").append(piece.text).append(">");
          break;
        case XmlContentKind::StartTag:
          if (!startTag(piece.text, attributes, piece.empty)) return false;
          if (!piece.empty) open.push_back(piece.text);
          break;
      }
    } while (!open.empty());
    return scanXmlEpilog(in, nullptr, m_log);
  }

private:
  // Without a DOCTYPE, each reference is still read, to a scratch text: only the predefined entities and
  // references to allowed characters are known.
  std::string& target() { return m_rewrite ? m_out : m_scratch; }

  // The search covers the raw text, before references are resolved, so "]]&gt;" passes.
  bool charData(std::string_view text) {
    // XML 1.0 section 2.4.
    if (text.find("]]>") != std::string_view::npos) return m_log.fail("Character data holds \"]]>\".");
    // Alternates plain runs and references: "a&lt;b" gives the run "a", then the reference, and
    // goes on with the "b" that emitEntityRef() returns as the rest.
    for (TextScanner in{text}; !in.atEnd();) {
      const std::string_view plain = in.takeUntil('&');
      if (m_rewrite) m_out += plain;
      if (in.atEnd()) break;
      m_scratch.clear();
      const auto next = m_dtd.emitEntityRef(in.rest(), _qvXmlDtd::Context::Text, target(), m_log);
      if (!next) return false;
      in = TextScanner{*next};
    }
    return true;
  }

  bool startTag(std::string_view name, const std::vector<XmlTagAttribute>& attributes, bool empty) {
    if (m_rewrite) m_out.append("<").append(name);
    for (const XmlTagAttribute& attribute : attributes) {
      if (!attributeValue(name, attribute.name, attribute.raw)) return false;
    }
    // The names already given open the list, and only entries added behind them are written. With
    // two given and one default added, just index 2 is written, so no attribute appears twice.
    if (m_rewrite && m_dtd.declaresAttributes()) {
      std::vector<StringPair> defaults;
      for (const XmlTagAttribute& attribute : attributes)
        defaults.push_back({std::string{attribute.name}, std::string{}});
      const size_t given = defaults.size();
      if (!m_dtd.getDefaultAttrs(name, defaults, m_log)) return false;
      for (size_t i = given; i < defaults.size(); ++i) {
        if (!attributeValue(name, defaults[i].key, defaults[i].value)) return false;
      }
    }
    if (m_rewrite) m_out += empty ? "/>" : ">";
    return true;
  }

  // Reads one raw value through the DTD, for given and default attributes alike. A failure can
  // leave half a tag in the output, which readWellFormedXml() clears.
  bool attributeValue(std::string_view element, std::string_view name, std::string_view raw) {
    m_scratch.clear();
    if (m_rewrite) m_out.append(" ").append(name).append("=\"");
    if (!m_dtd.appendAttrValue(element, name, raw, target(), m_log)) {
      m_log.logData("attr", name);
      return false;
    }
    if (m_rewrite) m_out += '"';
    return true;
  }

  std::string& m_out;
  bool m_rewrite = false;
  LogBase& m_log;
  _qvXmlDtd m_dtd;
  std::string m_scratch;
};

}  // namespace

// `text` must not point into `out`, which is emptied first. The byte order mark goes before the
// next test, which looks at the very start of the text.
bool readWellFormedXml(std::string_view text, std::string& out, LogBase& log) {
  out.clear();
  if (text.starts_with(utf8Bom)) text.remove_prefix(utf8Bom.size());
  if (text.starts_with("<?xml?>")) text.remove_prefix(7);
  if (!checkXmlCharacters(text, log)) return false;

  // Entities whose text holds markup stand for that markup.
  std::string expanded;
  switch (_qvXmlDtd::expandMarkupEntities(text, expanded, {}, log)) {
    case _qvXmlDtd::MarkupExpansion::Failed: return false;
    case _qvXmlDtd::MarkupExpansion::Expanded: text = expanded; break;
    case _qvXmlDtd::MarkupExpansion::None: break;
  }
  // `text` may now point into `expanded`, which has to stay unchanged until read() returns,
  // because the open tags are kept as views.
  DocumentReader reader{out, log};
  if (!reader.read(text)) {
    out.clear();
    return false;
  }
  return true;
}

bool checkXmlTextAsBytes(std::string_view text, LogBase& log) {
  // A string holds characters already, whatever encoding its declaration names, as a file read in that
  // encoding would; only a name that no reader knows fails it, as it fails the file.
  const auto name = declaredXmlEncoding(text);
  // A text that declares no encoding passes as well.
  if (!name || xmlEncodingCodePage(*name) != codepage::kNone) return true;
  return log.fail("The XML declaration names an encoding that is not known.", "encoding", *name);
}

}  // namespace quorvan
