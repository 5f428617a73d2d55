#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace quorvan {

class LogBase;
class TextScanner;
class _qvXmlDtd;

// The pieces of XML markup as the readers of signed documents take them: the index of a document, its
// canonicaliser and the reader of its internal subset each scan them through the one function here, so that
// a text that one of them refuses as not well-formed, every one refuses. Each begins at the markup's first
// byte and leaves `in` after it; on failure it logs why.

struct XmlTagAttribute {
  std::string_view name;
  // As written between the quotes.
  std::string_view raw;
};

// Fails for a text that is not UTF-8, or holds a character that XML 1.0 does not allow (section 2.2): a
// control character other than tab, line feed and carriage return, a surrogate, U+FFFE or U+FFFF.
[[nodiscard]] bool checkXmlCharacters(std::string_view text, LogBase& log);

// "<!--" through the first "-->" after it, whole; the text between may not hold "--" nor end with '-'
// (XML 1.0 section 2.5), so "<!---->" is an empty comment and "<!--->" opens one.
std::optional<std::string_view> scanXmlComment(TextScanner& in, LogBase& log);

struct XmlProcessingInstruction {
  std::string_view target;
  std::string_view data;
};

// "<?" through "?>": a target that is a name, then white space before any data (XML 1.0 section 2.6). The
// target "xml", in any case, is the XML declaration's, which stands only at the start of a document.
std::optional<XmlProcessingInstruction> scanXmlProcessingInstruction(TextScanner& in, LogBase& log);

// A start tag or an empty-element tag: its qualified name and its attributes in order, values as written.
// Fails for a tag that is not closed, a name that is no XML name, attributes without white space between
// them, without a quoted value or with a '<' in it, and an attribute given twice (XML 1.0 section 3.1).
[[nodiscard]] bool scanXmlStartTag(TextScanner& in, std::string_view& name,
                                   std::vector<XmlTagAttribute>& attributes, bool& empty, LogBase& log);

// An end tag, with its name.
std::optional<std::string_view> scanXmlEndTag(TextScanner& in, LogBase& log);

// The kinds of piece that content is made of (XML 1.0 section 3.1, the production "content").
enum class XmlContentKind { CharData, CdataSection, Comment, ProcessingInstruction, StartTag, EndTag };

struct XmlContentPiece {
  XmlContentKind kind = XmlContentKind::CharData;
  // The character data, as written with its references; the text of a CDATA section; the comment, whole; a
  // processing instruction's target; a tag's name.
  std::string_view text;
  // A start tag that is an empty-element tag.
  bool empty = false;
};

// The next piece of content: the character data up to the next '<', or one piece of markup, a start tag's
// attributes in `attributes`. The content of the document element and the replacement text of an entity are
// read through this one function, so that an entity stands for what the same text would be in the document.
// `in` is not at its end. Fails for markup that is not well-formed, and for a "<!" that opens no comment and
// no CDATA section.
[[nodiscard]] bool scanXmlContent(TextScanner& in, XmlContentPiece& piece,
                                  std::vector<XmlTagAttribute>& attributes, LogBase& log);

// Told of the comments and processing instructions outside the document element, in order.
class XmlOutsideHandler {
public:
  virtual ~XmlOutsideHandler() = default;
  virtual void comment(std::string_view whole) = 0;
  virtual void processingInstruction(const XmlProcessingInstruction& instruction) = 0;
};

// The prolog of a document (XML 1.0 section 2.8): a byte-order mark, the XML declaration (its version,
// encoding and standalone, in this order, as section 2.8 writes them), then white space,
// comments, processing instructions and at most one DOCTYPE declaration, which `dtd` reads. Stops at the '<'
// of the document element, or at the end of the text. Fails for text, other markup and a second DOCTYPE.
[[nodiscard]] bool scanXmlProlog(TextScanner& in, _qvXmlDtd& dtd, XmlOutsideHandler* outside, LogBase& log);

// What may follow the document element, to the end of the text: white space, comments and processing
// instructions, and nothing else.
[[nodiscard]] bool scanXmlEpilog(TextScanner& in, XmlOutsideHandler* outside, LogBase& log);

}  // namespace quorvan
