/*
 * Reads XML markup strictly, one piece at a time, from a scanner that moves past what was read. A
 * document goes through `scanXmlProlog`, then repeated calls of `scanXmlContent` for the root
 * element, then `scanXmlEpilog`; `checkXmlCharacters` is a separate pass over the raw text.
 * `scanXmlContent` picks the scanner for the kind of markup by the byte after '<'. Names and
 * values come back as views, with references left as written. After a failure the scanner stands
 * partway through the markup, so the caller has to give up rather than go on.
 */
#include "docmodel/xml/xml_scan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "docmodel/text_scanner.h"
#include "docmodel/xml/xml_dtd.h"
#include "docmodel/xml/xml_syntax.h"
#include "text/strings/charset_detection.h"

namespace quorvan {

namespace {

constexpr ByteSet tagNameEnd{" \t\r\n/>"};
// Quotes and '<' end a name too, so that a="1" written without its '=' stops at the quote and is
// refused for the missing '='.
constexpr ByteSet attrNameEnd{" \t\r\n=/><\"'"};

// XML 1.0 section 2.8: S? '=' S? and a quoted value, after the name.
std::optional<std::string_view> scanPseudoAttribute(TextScanner& in, std::string_view name) {
  if (!in.skip(name)) return std::nullopt;
  in.skipWhitespace();
  if (!in.skip('=')) return std::nullopt;
  in.skipWhitespace();
  // The opening quote is kept because only the same one closes the value; the other kind may stand
  // inside it.
  const char quote = in.peek();
  if (!in.skip('"') && !in.skip('\'')) return std::nullopt;
  const std::string_view value = in.takeUntil(quote);
  if (!in.skip(quote)) return std::nullopt;
  return value;
}

// Checks the form of the name only: "utf-8" passes and "8bit" does not. Nothing here converts the
// text by it.
bool isEncodingName(std::string_view name) {
  return !name.empty() && isAlpha(name.front()) && std::ranges::all_of(name, [](char c) {
    return isAlpha(c) || isDigit(c) || c == '.' || c == '_' || c == '-';
  });
}

// "<?xml" through "?>", after a check that white space follows "<?xml".
bool scanXmlDeclaration(TextScanner& in, LogBase& log) {
  const auto bad = [&] { return log.fail("The XML declaration is not well-formed."); };
  // Looked for first, so that a declaration without an end is told apart from one with bad
  // contents.
  if (in.rest().find("?>") == std::string_view::npos) return log.fail("XML declaration was not terminated.");
  in.skip("<?xml");
  in.skipWhitespace();
  const auto version = scanPseudoAttribute(in, "version");
  if (!version || !isReadXmlVersion(*version)) return bad();
  // Each further part needs white space before it. In version="1.0"encoding="utf-8" there is none,
  // so the encoding is not read and the test for "?>" at the end fails.
  bool spaced = !in.skipWhitespace().empty();
  if (spaced && in.rest().starts_with("encoding")) {
    const auto encoding = scanPseudoAttribute(in, "encoding");
    if (!encoding || !isEncodingName(*encoding)) return bad();
    spaced = !in.skipWhitespace().empty();
  }
  if (spaced && in.rest().starts_with("standalone")) {
    const auto standalone = scanPseudoAttribute(in, "standalone");
    if (!standalone || (*standalone != "yes" && *standalone != "no")) return bad();
    in.skipWhitespace();
  }
  // Whatever is left over fails here, such as an encoding that follows standalone.
  return in.skip("?>") ? true : bad();
}

// XML 1.0 section 2.2.
bool isAllowedCharacter(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  // U+007F to U+009F pass, as XML 1.0 allows them, and of the code points that end in FFFE or FFFF
  // only the two of the first plane are barred.
  return !isSurrogate(c) && c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

// The offset of the first byte from `i` on that is no printable ASCII (0x20 to 0x7F), or the size of the
// text.
size_t skipPrintableAscii(std::string_view text, size_t i) {
  constexpr uint64_t ones = 0x0101010101010101;
  constexpr uint64_t highBits = 0x8080808080808080;
  // Eight bytes at a time. The high bit of a byte from 0x80 stands in the word; a byte below 0x20 sets it in
  // the difference. A borrow starts only at a byte below 0x20, so it marks only bytes after the first that
  // stops the run, and every byte before the lowest one marked is printable ASCII.
  for (; text.size() - i >= 8; i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // The first byte of the text must be the lowest of the word, since the count of trailing zeros
    // below looks for the first stop from that end.
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    // With "abc", a line feed and four letters, the line feed sets bit 31; 31 / 8 is 3, its offset
    // in the word.
    if (const uint64_t stops = (word | (word - 0x20 * ones)) & highBits)
      return i + static_cast<size_t>(std::countr_zero(stops)) / 8;
  }
  // Fewer than eight bytes are left, too few to load as a word.
  while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
         static_cast<unsigned char>(text[i]) < 0x80)
    ++i;
  return i;
}

}  // namespace

// Leaps over runs of printable ASCII and decodes only what stops them, so plain text costs little.
bool checkXmlCharacters(std::string_view text, LogBase& log) {
  for (size_t i = 0;;) {
    i = skipPrintableAscii(text, i);
    if (i == text.size()) return true;
    const char c = text[i];
    if (c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '\0') return log.fail("The XML text holds a NUL byte.");
    // Decoding moves `next` while `i` stays on the first byte of the character, which is the
    // offset logged on failure.
    size_t next = i;
    const std::optional<char32_t> character = decodeUtf8Char(text, next);
    if (!character || !isAllowedCharacter(*character)) {
      log.logDataLong("offset", static_cast<int64_t>(i));
      return log.fail(character ? "The XML text holds a character that XML does not allow."
                                : "The XML text is not valid UTF-8.");
    }
    i = next;
  }
}

std::optional<std::string_view> scanXmlComment(TextScanner& in, LogBase& log) {
  const std::string_view start = in.rest();
  in.skip("<!--");
  if (!in.skipPast("-->")) return log.fail("Unterminated XML comment.");
  const std::string_view whole = in.since(start);
  // The two delimiters take 4 and 3 bytes. The closing one is sought only after the opening one,
  // so `whole` has at least 7 bytes and the subtraction cannot wrap.
  const std::string_view body = whole.substr(4, whole.size() - 7);
  // "<!--a--->" closes at its last three bytes and leaves the body "a-", which the test for a
  // final '-' refuses.
  if (body.find("--") != std::string_view::npos || body.ends_with('-'))
    return log.fail("A comment holds \"--\".");
  return whole;
}

std::optional<XmlProcessingInstruction> scanXmlProcessingInstruction(TextScanner& in, LogBase& log) {
  in.skip("<?");
  XmlProcessingInstruction instruction;
  // Stops at '?' as well, so that "<?a?>" has the target "a" and no data.
  instruction.target = in.takeUntil([](char c) { return isWhitespace(c) || c == '?'; });
  if (!isXmlName(instruction.target)) return log.fail("A processing instruction has no target.");
  if (equalsIgnoreCase(instruction.target, "xml"))
    return log.fail("An XML declaration where none may stand, or a processing instruction named xml.");
  // Catches a '?' that ends the target without closing the instruction, as in "<?a?b?>".
  if (in.skipWhitespace().empty() && !in.rest().starts_with("?>"))
    return log.fail("A processing instruction's target is not followed by white space.");
  instruction.data = in.takeUntil("?>");
  if (!in.skip("?>")) return log.fail("Unclosed processing instruction.");
  return instruction;
}

// Appends to `attributes` without clearing it, so a caller passes an empty vector; leftovers would
// count in the test for repeated names. On failure the outputs may be partly filled.
bool scanXmlStartTag(TextScanner& in, std::string_view& name, std::vector<XmlTagAttribute>& attributes,
                     bool& empty, LogBase& log) {
  in.skip('<');
  name = in.takeUntil(tagNameEnd);
  empty = false;
  if (name.empty()) return log.fail("Element node's qname is empty.");
  if (!isXmlName(name)) return log.fail("An element's name is no XML name.", "element", name);
  while (true) {
    // White space may also stand before the end of the tag, so it is only noted here and demanded
    // once both ways of closing the tag are ruled out.
    const bool spaced = !in.skipWhitespace().empty();
    if (in.skip('>')) break;
    if (in.skip("/>")) {
      empty = true;
      break;
    }
    // Tested before the white space, so that a text cut off inside a tag is reported as not
    // closed.
    if (in.atEnd()) return log.fail("The start tag is not closed.", "element", name);
    if (!spaced) return log.fail("Attributes must be separated by white space.", "element", name);
    const std::string_view attrName = in.takeUntil(attrNameEnd);
    in.skipWhitespace();
    if (attrName.empty() || !in.skip('='))
      return log.fail("Attribute or namespace node has no value.", "element", name);
    if (!isXmlName(attrName)) return log.fail("An attribute's name is no XML name.", "attr", attrName);
    in.skipWhitespace();
    const char quote = in.peek();
    if (!in.skip('"') && !in.skip('\''))
      return log.fail("Attribute or namespace value missing quotes.", "attr", attrName);
    const std::string_view raw = in.takeUntil(quote);
    if (!in.skip(quote)) return log.fail("Unterminated attribute or namespace value.", "attr", attrName);
    if (raw.find('<') != std::string_view::npos)
      return log.fail("'<' in an attribute value.", "attr", attrName);
    attributes.push_back({attrName, raw});
  }
  if (const auto repeated = repeatedAttributeName(attributes))
    return log.fail("An attribute is repeated.", "attr", *repeated);
  return true;
}

// Does not check that the name is an XML name or that it matches the open element; that is left to
// the caller. "</a b>" fails, since only white space may follow the name.
std::optional<std::string_view> scanXmlEndTag(TextScanner& in, LogBase& log) {
  in.skip("</");
  const std::string_view name = in.takeUntil(tagNameEnd);
  in.skipWhitespace();
  if (!in.skip('>')) return log.fail("The end tag is not closed.", "element", name);
  return name;
}

// At the end of the text this would give empty character data again and again without moving, so a
// loop must test for the end before each call. `attributes` changes only for a start tag and
// otherwise still holds those of an earlier one.
bool scanXmlContent(TextScanner& in, XmlContentPiece& piece, std::vector<XmlTagAttribute>& attributes,
                    LogBase& log) {
  const std::string_view rest = in.rest();
  // The piece may be reused from call to call, and an earlier empty-element tag must not show
  // through.
  piece.empty = false;
  if (!rest.starts_with('<')) {
    piece.kind = XmlContentKind::CharData;
    piece.text = in.takeUntil('<');
    return true;
  }
  // The byte after '<' tells the kind of markup.
  switch (rest.size() > 1 ? rest[1] : '\0') {
    case '/': {
      const auto name = scanXmlEndTag(in, log);
      if (!name) return false;
      piece.kind = XmlContentKind::EndTag;
      piece.text = *name;
      return true;
    }
    case '?': {
      const auto instruction = scanXmlProcessingInstruction(in, log);
      if (!instruction) return false;
      piece.kind = XmlContentKind::ProcessingInstruction;
      // The data is checked for its end but not handed on; only the target is.
      piece.text = instruction->target;
      return true;
    }
    case '!':
      if (rest.starts_with("<!--")) {
        const auto comment = scanXmlComment(in, log);
        if (!comment) return false;
        piece.kind = XmlContentKind::Comment;
        piece.text = *comment;
        return true;
      }
      if (!in.skip("<![CDATA[")) return log.fail("Expected an XML comment.");
      piece.kind = XmlContentKind::CdataSection;
      // Ends at the first "]]>", so "<![CDATA[a]]]>" holds "a]". A '<' or '&' inside is plain
      // text.
      piece.text = in.takeUntil("]]>");
      if (!in.skip("]]>")) return log.fail("Unterminated CDATA section.");
      return true;
    // A lone '<' at the end of the text comes here too and fails for its empty name.
    default:
      piece.kind = XmlContentKind::StartTag;
      attributes.clear();
      return scanXmlStartTag(in, piece.text, attributes, piece.empty, log);
  }
}

namespace {

// A comment or processing instruction outside the document element; nothing when none comes next.
std::optional<bool> scanOutside(TextScanner& in, XmlOutsideHandler* outside, LogBase& log) {
  const std::string_view rest = in.rest();
  if (rest.starts_with("<?")) {
    const auto instruction = scanXmlProcessingInstruction(in, log);
    // The handler may be null, and it hears of a piece only once that has been read whole.
    if (instruction && outside) outside->processingInstruction(*instruction);
    return instruction.has_value();
  }
  if (rest.starts_with("<!--")) {
    const auto comment = scanXmlComment(in, log);
    if (comment && outside) outside->comment(*comment);
    return comment.has_value();
  }
  return std::nullopt;
}

}  // namespace

bool scanXmlProlog(TextScanner& in, _qvXmlDtd& dtd, XmlOutsideHandler* outside, LogBase& log) {
  in.skip("\xEF\xBB\xBF");
  const std::string_view start = in.rest();
  // "<?xml-stylesheet" is no declaration, hence the look at the sixth byte. "<?xml?>" is not taken
  // for one either and is then refused as an instruction named xml.
  if (start.starts_with("<?xml") && start.size() > 5 && isWhitespace(start[5]) &&
      !scanXmlDeclaration(in, log))
    return false;
  bool doctype = false;
  while (true) {
    if (!isWhitespaceOnly(in.takeUntil('<'))) return log.fail("Text outside the document element.");
    // A text without any element also succeeds, so the caller has to check whether `in` is at its
    // end.
    if (in.atEnd()) return true;
    // Has to come before the test for "<!", with which comments begin as well.
    if (const auto scanned = scanOutside(in, outside, log)) {
      if (!*scanned) return false;
      continue;
    }
    const std::string_view rest = in.rest();
    if (rest.starts_with("<!DOCTYPE")) {
      // A second declaration could give the document other entities and defaults (XML 1.0 section 2.8).
      if (doctype) return log.fail("A second DOCTYPE declaration.");
      // `loadDtd` gets all the text from the declaration on and returns what follows it, where
      // scanning resumes.
      const auto next = dtd.loadDtd(rest, log);
      if (!next) return false;
      in = TextScanner{*next};
      doctype = true;
    } else if (rest.starts_with("<!")) {
      return log.fail("Expected an XML comment.");
    } else {
      // The '<' is left unread, so that the next call of `scanXmlContent` sees the start tag
      // whole.
      return true;
    }
  }
}

bool scanXmlEpilog(TextScanner& in, XmlOutsideHandler* outside, LogBase& log) {
  while (true) {
    if (!isWhitespaceOnly(in.takeUntil('<'))) return log.fail("Text outside the document element.");
    if (in.atEnd()) return true;
    if (const auto scanned = scanOutside(in, outside, log)) {
      if (!*scanned) return false;
      continue;
    }
    const std::string_view rest = in.rest();
    if (rest.starts_with("<!DOCTYPE")) return log.fail("A DOCTYPE after the document element.");
    if (rest.starts_with("<!")) return log.fail("Expected an XML comment.");
    // Anything else that begins with '<' ends up here, a stray end tag included.
    return log.fail("A second document element.");
  }
}

}  // namespace quorvan
