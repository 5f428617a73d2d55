/*
 * Inflates the length-prefixed blocks of a form into one output, and turns a decompressed document
 * into text by choosing its charset.
 */
#include "compress/gzip/xfdl.h"

#include "compress/deflate/deflate_coders.h"
#include "core/ascii.h"
#include "core/byte_reader.h"
#include "files/io/memory_source.h"
#include "text/strings/charset_detection.h"

namespace quorvan {

bool decodeAscGzip(ByteView body, _qvOutput& output, LogBase& log) {
  constexpr size_t zlibHeaderSize = 2;

  ByteReader in{body};
  _qvIoParams io;
  do {
    const uint16_t size = in.u16();
    if (!in.ok()) return log.fail("Failed to get compressed len (asc-gzip)");
    in.u16();
    if (!in.ok()) return log.fail("Failed to get uncompressed len (asc-gzip)");
    const ByteView block = in.bytes(size);
    // The size includes the two-byte zlib header, which the raw decoder must not see: a size of
    // 100 leaves it 98 bytes, and a size of 1 is refused before `subspan` could overrun.
    if (!in.ok() || size < zlibHeaderSize) return log.fail("Failed to get compressed data (asc-gzip).");

    _qvMemoryDataSource source{block.subspan(zlibHeaderSize)};
    if (!DeflateDecoder{Framing::Raw}.run(source, output, io, log))
      return log.fail("Failed to inflate asc-gzip");
  } while (in.remaining() > 0);
  return true;
}

XString xfdlDocumentToText(ByteView document, LogBase& log) {
  constexpr std::string_view defaultCharset = "windows-1252";

  std::string_view charset = getXmlCharset(asText(document)).value_or("");
  if (charset.empty() || containsSubstringNoCase(charset, "gzip")) charset = defaultCharset;
  // A byte-order mark overrides the declaration, so this check comes last.
  if (withoutUtf8Bom(asText(document)).size() < document.size()) charset = "utf-8";
  log.logData("charset", charset);
  log.logDataLong("ungzippedSize", std::ssize(document));

  XString text;
  text.setFromCharset(document, charset);
  // A document that gives no text in the chosen charset is read once more as windows-1252.
  if (text.isEmpty()) text.setFromCharset(document, defaultCharset);
  return text;
}

}  // namespace quorvan
