/*
 * Turns a tree into bytes in the encoding that its document declares, and XML bytes back into
 * UTF-8 text. Writing picks a code page, builds the XML as UTF-8 with regard to the characters
 * that the code page can hold, and converts it behind an optional byte-order mark. Reading
 * converts first and deals with the mark afterwards. A failed conversion gives an empty optional.
 */
#include "docmodel/xml/xml_encoding.h"

#include <unordered_map>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "text/convert/charset_naming.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"

namespace quorvan {

namespace {

int declaredCodePage(const TreeInfo& tree) {
  const int codePage = xmlEncodingCodePage(tree.getDocEncoding().value_or("utf-8"));
  return codePage == codepage::kNone || codepage::isEncodingCode(codePage) ? codepage::kUtf8 : codePage;
}

// A character counts only if it comes back as itself, not as a look-alike.
bool survivesIn(int codePage, char32_t character) {
  // The converter treats ISO-8859-1 as windows-1252, but XML parsers do not.
  if (codePage == codepage::kLatin1 && character > 0xFF) return false;

  std::string text;
  appendUtf8CodePoint(text, character);
  return bytesToText(textToBytes(text, codePage), codePage) == text;
}

std::optional<std::string> createXmlWithin(int codePage, const TreeNode& node, const XmlWriteOptions& options,
                                           LogBase& log) {
  if (codePage == codepage::kUtf8 || codepage::isWide(codePage)) return createXml(node, options);

  // Testing a character takes two conversions, so the answer is kept for each distinct one: a text
  // with a thousand 'é' converts it once.
  std::unordered_map<char32_t, bool> known;
  const auto charsetHas = [&](char32_t character) {
    const auto [entry, isNew] = known.try_emplace(character);
    if (isNew) entry->second = survivesIn(codePage, character);
    return entry->second;
  };
  return createXmlForCharset(node, options, charsetHas, log);
}

}  // namespace

std::optional<DataBuffer> createEncodedXml(const TreeNode& node, const XmlWriteOptions& options,
                                           LogBase& log) {
  const int codePage = declaredCodePage(node.tree());
  const auto xml = createXmlWithin(codePage, node, options, log);
  if (!xml) return std::nullopt;

  DataBuffer bytes;
  // The mark goes in first, already in the target encoding, so the conversion has to append to
  // `bytes` and not replace them.
  if (node.tree().emitBom) bytes.appendStr(codepage::byteOrderMark(codePage));
  if (!EncodingConvert{}.EncConvert(codepage::kUtf8, codePage, asBytes(*xml), bytes, log)) {
    return log.fail("The XML cannot be converted to its declared encoding.");
  }
  return bytes;
}

std::optional<std::string_view> declaredXmlEncoding(std::string_view text) {
  return scanXmlDeclaration(text).encoding;
}

std::optional<std::string> readXmlBytes(ByteView bytes, LogBase& log) {
  DataBuffer converted{bytes};
  if (!convertXmlToUtf8(converted, log)) return std::nullopt;
  std::string text{converted.text()};
  // The mark of a wide text comes through the conversion as a character.
  if (const auto marked = codePageOfMark(bytes);
      marked && codepage::isWide(*marked) && text.starts_with(utf8Bom))
    text.erase(0, utf8Bom.size());
  // The erasure above removes one mark only. A wide text with two of them converts to two UTF-8
  // marks, loses the first there and is refused here for the other.
  if (text.starts_with(utf8Bom)) return log.fail("The XML text begins with a second byte-order mark.");
  return text;
}

}  // namespace quorvan
