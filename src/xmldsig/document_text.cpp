/*
 * Gives signed XML one reading, whether it arrives as bytes or as a string. Bytes are decoded and
 * then refused when they declare UTF-7. A string first loses one byte-order mark in
 * `xmlStringDocument` and then goes to `checkXmlStringAsBytes`, which decodes the same bytes as a
 * reader of the file would. That check returns a verdict and no text, so the caller goes on with
 * its own string.
 */
#include "xmldsig/document_text.h"

#include "core/log_base.h"
#include "core/utf8.h"
#include "docmodel/xml/xml_encoding.h"
#include "text/convert/charset_naming.h"
#include "text/convert/code_page.h"
#include "text/strings/charset_detection.h"
#include "xmldsig/xml_canon.h"
#include "xmldsig/xml_index.h"

namespace quorvan {

std::optional<std::string> readSignedXmlBytes(ByteView bytes, LogBase& log) {
  std::optional<std::string> text = readXmlBytes(bytes, log);
  if (!text) return std::nullopt;
  if (const auto name = declaredXmlEncoding(*text); name && xmlEncodingCodePage(*name) == codepage::kUtf7)
    return log.fail("The XML declaration names the encoding UTF-7, which a signed document is not read in.",
                    "encoding", *name);
  return text;
}

std::string_view xmlStringDocument(std::string_view text) {
  return withoutUtf8Bom(text);
}

bool checkXmlStringAsBytes(std::string_view text, LogBase& log) {
  if (text.starts_with(utf8Bom)) return log.fail("The XML text begins with a second byte-order mark.");
  // Without a declared encoding, or with UTF-8, the bytes read as the string does.
  const auto name = declaredXmlEncoding(text);
  if (!name || xmlEncodingCodePage(*name) == codepage::kUtf8) return true;
  const std::optional<std::string> asBytesRead = readSignedXmlBytes(asBytes(text), log);
  if (!asBytesRead) return false;
  // A text declared ISO-8859-1 that holds an e-acute as the UTF-8 bytes C3 A9 comes back with two
  // characters there, so it differs and is parsed below.
  if (*asBytesRead == text) return true;
  // Read in the declared encoding, the bytes hold other characters; they must still be a document.
  std::string prepared;
  std::string_view document = *asBytesRead;
  // The list of offsets is empty because no position in this text is kept.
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
