#include "xmldsig/document_text.h"

#include "core/ascii.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "text/convert/charset_naming.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"
#include "xmldsig/xml_canon.h"
#include "xmldsig/xml_index.h"

namespace quorvan {

namespace {

// The encoding that the XML declaration at the start of the text names, if it names one.
std::optional<std::string_view> declaredEncoding(std::string_view text) {
  if (text.starts_with(utf8Bom)) text.remove_prefix(utf8Bom.size());
  if (!text.starts_with("<?xml") || text.size() < 6 || !isWhitespace(text[5])) return std::nullopt;
  return getXmlCharset(text.substr(0, text.find("?>")));
}

// The encoding that a byte text's XML declaration names must be one that its bytes can be in, and one that is
// read here. `text` is the document as read, in UTF-8; `bytes` as it came.
bool checkDeclaredEncoding(ByteView bytes, std::string_view text, LogBase& log) {
  const auto name = declaredEncoding(text);
  if (!name) return true;
  const int declared = CharsetNaming::charsetToCodePage(*name);
  if (declared == codepage::kNone)
    return log.fail("The XML declaration names an encoding that is not known.", "encoding", *name);
  // XML is read in encodings where the characters of its markup are those of ASCII (XML 1.0 appendix F);
  // in UTF-7 a '+' begins other characters.
  if (declared == codepage::kUtf7)
    return log.fail("The XML declaration names an encoding that XML is not read in.", "encoding", *name);
  // A mark or the zero bytes of UTF-16 or UTF-32 say how wide the characters are; the declaration must agree,
  // but for UTF-8, which writers of UTF-16 text often declare and readers take as such.
  const std::optional<int> marked = codePageOfMark(bytes);
  const int obvious = detectObviousCodePage(bytes).value_or(codepage::kNone);
  if (declared != codepage::kUtf8 && (codepage::isWide(declared) || codepage::isWide(obvious)) &&
      codepage::unitSize(declared) != codepage::unitSize(obvious))
    return log.fail("The XML declaration names an encoding that the bytes are not in.", "encoding", *name);
  if (!marked && declared != codepage::kUtf8 && !codepage::isWide(declared) && !conformsTo(declared, bytes))
    return log.fail("The XML text holds bytes that its declared encoding does not have.", "encoding", *name);
  return true;
}

}  // namespace

namespace {

// ISO-8859-1 gives each byte the code point of its value, C1 controls included, where the converter reads the
// bytes 0x80 to 0x9F as windows-1252 does.
std::string latin1Text(ByteView bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const uint8_t byte : bytes) appendUtf8CodePoint(text, byte);
  return text;
}

bool isDeclaredLatin1(ByteView bytes) {
  const auto name = declaredEncoding(asText(bytes));
  return name && !detectObviousCodePage(bytes) &&
         CharsetNaming::charsetToCodePage(*name) == codepage::kLatin1;
}

}  // namespace

std::optional<std::string> readXmlBytes(ByteView bytes, LogBase& log) {
  if (isDeclaredLatin1(bytes)) return latin1Text(bytes);
  DataBuffer converted{bytes};
  convertXmlToUtf8(converted, log);
  std::string text{converted.text()};
  // The mark of a wide text comes through the conversion as a character.
  if (const auto marked = codePageOfMark(bytes);
      marked && codepage::isWide(*marked) && text.starts_with(utf8Bom))
    text.erase(0, utf8Bom.size());
  if (text.starts_with(utf8Bom)) return log.fail("The XML text begins with a second byte-order mark.");
  if (!checkDeclaredEncoding(bytes, text, log)) return std::nullopt;
  return text;
}

bool checkXmlStringAsBytes(std::string_view text, LogBase& log) {
  if (text.starts_with(utf8Bom)) return log.fail("The XML text begins with a second byte-order mark.");
  // Without a declared encoding, or with UTF-8, the bytes read as the string does.
  const auto name = declaredEncoding(text);
  if (!name || CharsetNaming::charsetToCodePage(*name) == codepage::kUtf8) return true;
  const std::optional<std::string> asBytesRead = readXmlBytes(asBytes(text), log);
  if (!asBytesRead) return false;
  if (*asBytesRead == text) return true;
  // Read in the declared encoding, the bytes hold other characters; they must still be a document.
  std::string prepared;
  std::string_view document = *asBytesRead;
  switch (XmlCanon::prepare(document, prepared, {}, log)) {
    case XmlCanon::Prepared::Failed:
      return log.fail("Read in its declared encoding, the XML text is not well-formed.");
    case XmlCanon::Prepared::Changed: document = prepared; break;
    case XmlCanon::Prepared::Same: break;
  }
  XmlIndex index;
  if (!index.load(document, log))
    return log.fail("Read in its declared encoding, the XML text is not well-formed.");
  return true;
}

}  // namespace quorvan
