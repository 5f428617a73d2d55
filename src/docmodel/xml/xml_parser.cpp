/*
 * Builds a tree of nodes from XML text in one forward pass that tolerates malformed input and
 * reports no errors. The main loop alternates between content and markup, with `m_current` as the
 * innermost open element, or null outside the root. Finished and open children wait in one shared
 * stack, `m_pending`, and are handed to their parent when it closes. Reading stops once the root
 * closes, so whatever follows it is ignored.
 */
#include "docmodel/xml/xml_parser.h"

#include <algorithm>
#include <unordered_map>

#include "core/string_ops.h"
#include "docmodel/text_scanner.h"
#include "docmodel/xml/node_arena.h"
#include "docmodel/xml/xml_syntax.h"

namespace quorvan {

namespace {

constexpr std::string_view cdataStart = "<![CDATA[";
constexpr std::string_view cdataEnd = "]]>";

constexpr ByteSet quotes{"\"'"};
constexpr ByteSet angleBrackets{"<>"};
constexpr ByteSet delimiters{"<>\"'"};
constexpr ByteSet tagEnd{" \t\r\n/>"};
constexpr ByteSet attributeNameEnd{" \t\r\n=/>"};
constexpr ByteSet declarationNameEnd{" \t\r\n=?>"};
constexpr ByteSet quotedDeclarationValueEnd{"\"'\r\n"};
constexpr ByteSet bareDeclarationValueEnd{" \t\"'\r\n"};

class XmlParser {
public:
  XmlParser(std::string_view text, const XmlParseOptions& options)
      : m_text{text}, m_options{options}, m_arena{NodeArena::create(text.size())} {}

  // A copy would share `m_arena` and release it a second time.
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  ~XmlParser() { m_arena->release(); }

  TreeNodeRef parse() {
    while (!m_rootClosed && !m_in.atEnd()) {
      if (m_current) {
        readContent();
      } else {
        m_in.takeUntil('<');
      }
      // Both branches above stop at a '<' or at the end, so the readers of markup start just
      // behind the '<'.
      if (m_in.skip('<')) readMarkup();
    }
    while (m_current) leaveElement();
    return m_root;
  }

private:
  // Text and CDATA sections, up to the next markup.
  void readContent() {
    const std::string_view space = m_in.skipWhitespace();
    const std::string_view text = m_in.takeUntil('<');
    const bool sectionFollows = m_in.rest().starts_with(cdataStart);

    if (!text.empty()) {
      // Without white space of its own to keep, a later piece may get one blank before it: x, an
      // empty child, then y gives "x y" under `blankBetweenPieces`.
      const bool keepsSpace = !m_options.trim && !space.empty();
      if (!keepsSpace && m_options.blankBetweenPieces && m_current->hasContent())
        m_current->appendParsedText(" ");
      // White space alone counts only before the first child. That keeps an element of two blanks
      // intact and drops the indentation between children; the indentation before the first child
      // stays unless `readEndTag` trims it.
      addText(space, text);
    } else if (!m_options.trim && !sectionFollows && childrenOfCurrent() == 0) {
      m_current->appendParsedText(space);
    }

    while (m_in.skip(cdataStart)) readCdataSection();
  }

  void readCdataSection() {
    if (!m_current->getCdata()) {
      // Has to be asked before the switch to CDATA, while the stored content is still escaped and
      // its references can be seen.
      const bool referenced = givesBreak(m_current->storedContent());
      m_current->setCdata(true);
      if (referenced) m_current->noteReferencedBreak();
    }
    m_current->appendParsedText(m_in.takeUntil(cdataEnd));
    m_in.skip(cdataEnd);

    const std::string_view space = m_in.skipWhitespace();
    const std::string_view text = m_in.takeUntil('<');
    // White space alone behind a section is dropped, even without `trim`.
    if (!text.empty()) addText(space, text);
  }

  // Needs text that is not empty and begins with a character other than white space, as both
  // callers ensure; the trimming loop relies on it to stop.
  void addText(std::string_view leadingSpace, std::string_view text) {
    if (m_options.trim) {
      while (isWhitespace(text.back())) text.remove_suffix(1);
    } else {
      m_current->appendParsedText(leadingSpace);
    }

    // An element with a CDATA section stores its text decoded, any other stores it escaped.
    // Decoding makes a referenced CR or LF look like a literal one, so it is noted first.
    if (m_current->getCdata()) {
      if (givesBreak(text)) m_current->noteReferencedBreak();
      m_current->appendParsedText(decodeXmlReferences(text));
    } else {
      m_current->appendParsedText(text);
    }
  }

  // Whether escaped text holds a character reference to a CR or LF.
  static bool givesBreak(std::string_view escaped) {
    if (escaped.find("&#") == std::string_view::npos) return false;
    const auto breaks = [](std::string_view text) { return std::ranges::count_if(text, isLineBreak); };
    // Literal breaks are on both sides of the comparison: "a&#10;b" counts 1 against 0, while
    // "&#65;" before a literal LF counts 1 against 1.
    return breaks(decodeXmlReferences(escaped)) > breaks(escaped);
  }

  static bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

  void readMarkup() {
    switch (m_in.peek()) {
      case '!': return readDeclaration();
      case '?': return readInstruction();
      case '/': return readEndTag();
      default: return readStartTag();
    }
  }

  void readStartTag() {
    m_in.skipWhitespace();
    const std::string_view tag = m_in.takeUntil(tagEnd);
    // A tag name cut off by the end of the text makes no element.
    if (m_in.atEnd()) return;

    if (m_current) {
      m_current = &m_current->newParsedChild(*m_arena, sharedTag(tag), tag);
      m_pending.push_back(m_current);
    } else {
      // The first element takes over the root node made in advance, whose tree may already hold
      // the declaration and DOCTYPE.
      m_current = &*m_root;
      m_current->setTag(tag);
    }
    // Taken after the element itself was pushed, so its own children start behind it.
    m_frames.push_back(m_pending.size());

    m_attributes.clear();
    bool selfClosing = skipMark('/');
    // Each round has to consume something, or the loop would not end: every character that ends a
    // name is taken by one of these skips. A '/' between attributes also marks the element as
    // self-closing.
    while (!m_in.atEnd() && !m_in.skip('>')) {
      readAttribute();
      selfClosing |= skipMark('/');
    }
    storeAttributes();
    if (selfClosing) leaveElement();
  }

  // Most documents repeat a few tags, which are cleaned and stored once. A document with very many gives
  // the rest to the elements themselves.
  const std::string* sharedTag(std::string_view tag) {
    constexpr size_t maxSharedTags = 4096;
    const auto known = m_tags.find(tag);
    if (known != m_tags.end()) return known->second;
    if (m_tags.size() == maxSharedTags) return nullptr;
    // The key is the raw tag, a view of the source text; the value is the cleaned name that the
    // arena keeps.
    return m_tags.emplace(tag, &m_arena->keep(cleanXmlName(tag))).first->second;
  }

  // Steps over white space, and over the mark if it stands in it.
  bool skipMark(char mark) {
    m_in.skipWhitespace();
    const bool found = m_in.skip(mark);
    m_in.skipWhitespace();
    return found;
  }

  void readAttribute() {
    const std::string_view name = m_in.takeUntil(attributeNameEnd);
    std::string value = skipMark('=') ? decodeXmlReferences(readAttributeValue()) : std::string{};

    m_attributes.push_back(
        {m_options.lowercaseAttributeNames ? toLowerAscii(name) : std::string{name}, std::move(value)});
  }

  // A value without an opening quote still runs up to a quote.
  std::string_view readAttributeValue() {
    const bool quoted = quotes.contains(m_in.peek());
    const std::string_view value = quoted ? m_in.takeUntil(m_in.take(1).front()) : m_in.takeUntil(quotes);
    m_in.take(1);
    return value;
  }

  void storeAttributes() {
    if (m_attributes.empty()) return;

    AttributeSet& attributes = m_current->editParsedAttributes(*m_arena, m_attributes.size());
    for (auto& [name, value] : m_attributes) {
      if (m_options.replaceDuplicateAttributes) {
        attributes.updateAttribute(name, std::move(value));
      } else {
        attributes.addAttribute(name, std::move(value));
      }
    }
  }

  void readEndTag() {
    // Stopping at a '<' as well keeps an end tag without its '>' from swallowing the next markup.
    m_in.takeUntil(angleBrackets);
    m_in.skip('>');
    if (!m_current) return;

    const bool trimsNow = !m_options.trim && m_options.trimMixedContent;
    // Only elements with children are trimmed here, and before `leaveElement`, which drops the
    // frame that the count depends on.
    if (trimsNow && childrenOfCurrent() > 0) {
      NodeText& content = m_current->editStoredContent();
      content.keep(trimmed(content.view()));
    }
    // The name in the end tag is not compared: it closes the innermost open element, whatever that
    // is called.
    leaveElement();
  }

  size_t childrenOfCurrent() const { return m_pending.size() - m_frames.back(); }

  // For a root with children b and c, b opens with frame 1 and closes adopting nothing, which
  // leaves b pending; c does the same with frame 2. The root, with frame 0, then adopts both. The
  // span must be read before the stack is cut back.
  void leaveElement() {
    const size_t first = m_frames.back();
    m_current->adoptParsedChildren(*m_arena, std::span{m_pending}.subspan(first));
    m_pending.resize(first);
    m_frames.pop_back();
    m_current = m_current->getParent();
    m_rootClosed = !m_current;
  }

  void readDeclaration() {
    const std::string_view start = m_in.rest();

    if (start.starts_with("!--")) {
      m_in.skipPast("-->");
    } else if (!beginsWithIgnoreCase(start, "!DOCTYPE")) {
      m_in.skipPast(">");
    } else if (skipBalancedMarkup()) {
      m_root->tree().docType.append("<").append(m_in.since(start)).append("\n");
    }
  }

  // Moves behind the '>' that closes the markup, past nested markup, comments and quoted literals.
  bool skipBalancedMarkup() {
    // The depth starts at 1 for the '<' already consumed. A DOCTYPE with one declaration inside
    // goes 1, 2, 1, 0.
    for (size_t depth = 1; depth > 0;) {
      m_in.takeUntil(delimiters);
      if (m_in.atEnd()) return false;

      // Tested before the plain '<', which it also begins with, so that quotes and brackets in a
      // comment are not counted.
      if (m_in.skip("<!--")) {
        m_in.skipPast("-->");
      } else if (m_in.skip('<')) {
        ++depth;
      } else if (m_in.skip('>')) {
        --depth;
      } else {
        // A quote that is never closed is an ordinary character.
        const std::string_view quote = m_in.take(1);
        if (containsSubstring(m_in.rest(), quote)) m_in.skipPast(quote);
      }
    }
    return true;
  }

  void readInstruction() {
    const std::string_view start = m_in.rest();

    // "<?xml?>", the empty declaration, is what files of earlier versions begin with.
    if (beginsWithIgnoreCase(start, "?xml") && start.size() > 4 &&
        (isWhitespace(start[4]) || start.substr(4).starts_with("?>"))) {
      m_in.take(4);
      readXmlDeclaration();
    } else if (beginsWithIgnoreCase(start, "?xml-stylesheet")) {
      if (skipBalancedMarkup()) m_root->tree().styleSheets.emplace_back("<").append(m_in.since(start));
    } else if (instructionEndFollows()) {
      m_in.skipPast("?>");
      m_root->tree().instructions.append("<").append(m_in.since(start)).append("\n");
    }
  }

  // A search from each of many unfinished instructions would take quadratic time, so the last end is
  // remembered.
  bool instructionEndFollows() {
    if (!m_lastInstructionEnd) m_lastInstructionEnd = m_text.rfind("?>");
    // Compares offsets in the whole text: with the last end at 40, an instruction at 10 is
    // finished and one at 50 is not.
    return *m_lastInstructionEnd != std::string_view::npos &&
           *m_lastInstructionEnd >= m_in.since(m_text).size();
  }

  void readXmlDeclaration() {
    skipMark('/');
    while (!m_in.atEnd() && !m_in.skip('>')) {
      const std::string_view name = m_in.takeUntil(declarationNameEnd);
      const std::string_view value = skipMark('=') ? readDeclarationValue() : "";
      // The name is empty when the round met only the closing '?', as in the empty declaration.
      if (!name.empty()) m_root->tree().declaration.addAttribute(name, decodeXmlReferences(value));
      skipMark('?');
    }
  }

  std::string_view readDeclarationValue() {
    const bool quoted = m_in.skip('"') || m_in.skip('\'');
    // A quoted value also ends at a line break, so a missing quote costs no more than its line.
    const std::string_view value =
        m_in.takeUntil(quoted ? quotedDeclarationValueEnd : bareDeclarationValueEnd);
    m_in.skip('"');
    m_in.skip('\'');
    return value;
  }

  // Must stay declared before `m_in`, which is initialised from it.
  const std::string_view m_text;
  TextScanner m_in{m_text};
  const XmlParseOptions m_options;
  const TreeNodeRef m_root = TreeNode::createRoot("empty");
  TreeNode* m_current = nullptr;
  bool m_rootClosed = false;
  std::optional<size_t> m_lastInstructionEnd;
  NodeArena* const m_arena;

  // The children of the open elements, innermost last, and where those of each element start.
  std::vector<TreeNode*> m_pending;
  std::vector<size_t> m_frames;

  std::unordered_map<std::string_view, const std::string*> m_tags;

  // Those of the start tag being read.
  std::vector<XmlAttribute> m_attributes;
};

}  // namespace

// The text ends at its first NUL, if it has one; otherwise `find` gives npos and all of it is
// read.
TreeNodeRef parseXml(std::string_view text, const XmlParseOptions& options) {
  return XmlParser{text.substr(0, text.find('\0')), options}.parse();
}

}  // namespace quorvan
