// What the bytes of a text say about their own charset.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/data_buffer.h"

namespace quorvan {

// From a byte-order mark, or from zero bytes that fall as they do in UTF-16.
std::optional<int> detectObviousCodePage(ByteView bytes);

// From a byte-order mark alone. FF FE 00 00 is UTF-32LE's mark, or UTF-16LE's before a NUL where the bytes
// are UTF-16LE text and no UTF-32LE text.
std::optional<int> codePageOfMark(ByteView bytes);

// The charset that bytes show they are in whatever they are labelled: the one that a byte-order mark names,
// where the bytes after it are its text, else UTF-8 for bytes beyond ASCII that are all UTF-8 text, which no
// reasonable reading takes for text in another charset. None for any other bytes.
int codePageShownBy(ByteView bytes);
// Whether a label of `codePage` reads `bytes` as the text they are: all of them are text in it (us-ascii
// reads 7-bit bytes alone), its other readers read them too (`CharsetNaming::isReadUnderLabel`), and they
// show no other charset (`codePageShownBy`).
bool labelReadsBytes(int codePage, ByteView bytes);
// The label that bytes made into a text part go under: `codePage`, the one that the caller set, where it
// reads them, else the charset that they show, else none.
int labelForBytes(int codePage, ByteView bytes);

// UTF-16LE with nothing above U+00FF.
bool isUtf16Latin1(ByteView bytes);

// The bytes hold accented letters in UTF-8, and make no sense in the code page.
bool looksUtf8NotInCodePage(ByteView bytes, int codePage);

// The value of the first attribute called "encoding".
std::optional<std::string_view> getXmlCharset(std::string_view xml);

// The XML declaration that begins a text (after a UTF-8 mark and white space), read as XML 1.0 section 2.8
// writes it: "<?xml", then version, encoding and standalone in this order, each after white space, each value
// between quotes of one kind, then "?>".
struct XmlDeclaration {
  // The text begins with "<?xml" and white space.
  bool present = false;
  // The word "encoding", in any case, stands before the first '<' after the declaration's start: a '>' or
  // "?>" in a broken value hides none.
  bool speaksOfEncoding = false;
  bool wellFormed = false;
  // Its version is one that XML 1.0 readers read (see `isReadXmlVersion`).
  bool versionRead = false;
  // Its encoding's value as written, where the declaration is well-formed and has one.
  std::optional<std::string_view> encoding;
};
XmlDeclaration scanXmlDeclaration(std::string_view text);

// Whether a declaration's version is read as XML 1.0: "1." and digits, none among them, as XML 1.0
// section 2.8 reads any 1.x as 1.0. Other versions ("2.0", "1", "01.0") are not XML that is read here.
bool isReadXmlVersion(std::string_view version);

// Whether a name is an encoding name of XML 1.0 (production EncName): a letter, then letters, digits, '.',
// '_' and '-'.
bool isXmlEncName(std::string_view name);

// The code page of the encoding that an XML declaration names: by the charset table, by the aliases that XML
// readers take for the charsets read here ("l1", "ISO-LATIN-1", "us"), or none, as for a name that is no
// EncName ("ISO_8859-1:1987") and for the binary-to-text encodings.
int xmlEncodingCodePage(std::string_view name);

// Whether the XML declaration that begins `text` (in UTF-8 or bytes of which ASCII is a part) leaves its
// document unread, after a log line that says why: one whose version is not read, one that speaks of its
// encoding and is not well-formed, or names it by no EncName, and, where `namesCharset` (no carrier names one
// in its place), one whose name is not known or not read here.
bool refusesXmlDeclaration(std::string_view text, bool namesCharset, LogBase& log);

// Converts a document from the charset that its mark, its zero bytes or its declaration give away. The
// declaration stays as it is.
// The charset that XML's mark, byte order or declaration names, in that order.
std::optional<int> xmlCodePage(ByteView xml, LogBase& log);
// Fails, leaving `xml` as it was, for a declaration that `refusesXmlDeclaration` refuses, for one that names
// an encoding that the bytes cannot be in (another width than a byte-order mark or the zero bytes show, but
// UTF-8, which writers of UTF-16 often declare; one in which the declaration does not read as written, such
// as an EBCDIC charset after a mark or over ASCII; one that lacks a byte of the text), for bytes that are not
// text in that charset (wide text that does not begin as XML does in it among them), or, where none is named,
// not UTF-8 text as `utf8TextOf` reads it (which writes a whole pair of encoded surrogates as its character).
// The log names the encoding as the caller knows it and gives the byte offset in the bytes as given, mark
// included.
[[nodiscard]] bool convertXmlToUtf8(DataBuffer& xml, LogBase& log);
// The same for a document that came under a charset that its carrier names (the charset parameter of an HTTP
// Content-Type): that charset takes the place of the declaration, not of a byte-order mark. An empty name, or
// one that is not known, leaves the document's own. "UTF-16" and "UTF-32" without a mark are big-endian,
// unless the zero bytes of the start show little-endian.
[[nodiscard]] bool convertXmlToUtf8(DataBuffer& xml, std::string_view carrierCharset, LogBase& log);

}  // namespace quorvan
