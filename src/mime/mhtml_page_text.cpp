#include "mime/mhtml_page_text.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "core/url_operations.h"
#include "core/utf8.h"
#include "docmodel/html/html_help.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/fs/replaced_links.h"
#include "mime/html_relink.h"
#include "mime/mime_message.h"
#include "platform/file_system.h"
#include "text/codecs/url_encode.h"
#include "text/convert/charset.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"

namespace quorvan::mhtml {

// Whether two code pages read text alike: the reader of MIME text reads Latin-1 and windows-1252 the same.
bool readAlike(int a, int b) {
  a = readingCodePage(a);
  b = readingCodePage(b);
  return a == b || (readsKeepingEveryByte(a) && readsKeepingEveryByte(b));
}

// The UTF-8 text in the code page as the reader of MIME text reads that code page back: under the labels it
// reads as windows-1252, keeping every byte, the control characters that it reads the five bytes that
// windows-1252 leaves undefined as are written as those bytes. Nothing where the code page lacks a character,
// with a log line naming the charset and the character's place in the text.
std::optional<std::string> pageBytes(std::string_view html, int codePage, std::string_view charset,
                                     LogBase& log) {
  const int reading = readingCodePage(codePage);
  const bool keepsEveryByte = readsKeepingEveryByte(reading);
  const int writer = keepsEveryByte ? codepage::kAnsi : reading;
  DataBuffer converted;
  const auto writes = [&](size_t from, size_t to) {
    DataBuffer piece;
    return appendTextAsBytes(html.substr(from, to - from), writer, piece);
  };
  const auto failAt = [&](size_t from, size_t to) -> std::optional<std::string> {
    // The first character of the run that the code page lacks: the first piece that fails, cut at a
    // character's start, then the first character of that piece.
    constexpr size_t kPiece = 4096;
    size_t position = from;
    while (position < to) {
      size_t end = std::min(to, position + kPiece);
      while (end < to && (static_cast<uint8_t>(html[end]) & 0xC0) == 0x80) ++end;
      if (!writes(position, end)) break;
      position = end;
    }
    for (size_t at = position; at < to;) {
      position = at;
      if (!decodeUtf8Char(html, at) || !writes(position, at)) break;
      position = at;
    }
    log.logError("Character encoding conversion failed.");
    log.logData("Charset", charset);
    log.logDataLong("position", static_cast<int64_t>(position));
    return std::nullopt;
  };
  size_t from = 0;
  while (from < html.size()) {
    size_t to = html.size();
    uint8_t undefined = 0;
    if (keepsEveryByte) {
      for (size_t i = html.find('\xC2', from); i != html.npos && i + 1 < html.size();
           i = html.find('\xC2', i + 1)) {
        const auto next = static_cast<uint8_t>(html[i + 1]);
        if (next == 0x81 || next == 0x8D || next == 0x8F || next == 0x90 || next == 0x9D) {
          to = i;
          undefined = next;
          break;
        }
      }
    }
    if (!appendTextAsBytes(html.substr(from, to - from), writer, converted)) return failAt(from, to);
    if (!undefined) break;
    converted.appendChar(undefined);
    from = to + 2;
  }
  return std::string{converted.text()};
}

// The page in the charset that its head declares; nothing, with a log line naming the charset, where that
// charset cannot carry its text. A page that came in bytes of that charset is written in those bytes, as it
// came, whatever its text holds that the charset's writer would not write again. A page of another type than
// text (XHTML) is held in the bytes that came, and is written in them.
std::optional<std::string> convertHtmlToUtf8(const MimeMessage2& page, LogBase& log) {
  LogContextExitor context{log, "convertHtmlToUtf8", log.isVerbose()};
  std::string html{page.getBodyDb().text()};
  const std::string& type = page.getContentType();
  if (!type.empty() && !beginsWithIgnoreCase(type, "text/")) return html;
  bool declaresWide = false;
  // The text is decoded already: only the tree's own declaration is one of its charset, to be rewritten.
  std::string charset = _qvHtmlHelp::getHeadCharset(html, &declaresWide);
  if (charset.empty() && declaresWide) _qvHtmlHelp::removeCharsetMetaTags(html);
  if (log.isVerbose()) log.logData("htmlCharset", charset);
  if (charset.empty()) {
    _qvHtmlHelp::addCharsetMetaTag(html, "utf-8", log);
    return html;
  }
  if (equalsIgnoreCase(charset, "utf-8")) return html;

  _qvCharset target;
  if (!target.setByName(charset)) return html;
  const int codePage = target.getCodePage();
  if (codePage == codepage::kUtf7) {
    // The text is UTF-8 already; only its declaration says otherwise.
    _qvHtmlHelp::removeCharsetMetaTags(html);
    _qvHtmlHelp::addCharsetMetaTag(html, "utf-8", log);
    return html;
  }
  if (codePage == codepage::kNone || codePage == codepage::kUtf8) return html;
  // Held in the bytes that came, where they are not all text in the label's charset.
  if (page.isHeldAsReceived() && readAlike(page.getCodePage(), codePage)) return html;
  const DataBuffer& came = page.getReceivedBody();
  if (!came.empty() && readAlike(page.getReceivedCodePage(), codePage)) return std::string{came.text()};
  log.logInfo("Converting from utf-8 to toCodePage...");
  return pageBytes(html, codePage, charset, log);
}

// The code page that a page's bytes as they are written are read in: the charset that its head declares, as
// the reader of MIME text reads it (US-ASCII as Latin-1), UTF-8 where that names none that is known.
int writtenCodePage(const std::string& html) {
  _qvCharset charset;
  const std::string name = _qvHtmlHelp::getHeadCharset(html);
  if (name.empty() || !charset.setByName(name)) return codepage::kUtf8;
  const int codePage = readingCodePage(charset.getCodePage());
  return codePage == codepage::kNone ? codepage::kUtf8 : codePage;
}

// A page as it came, straight to its location: the bytes that its text was read from.
ByteView asItCame(const MimeMessage2& page) {
  return page.getReceivedBody().empty() ? page.getBodyDb().view() : page.getReceivedBody().view();
}

}  // namespace quorvan::mhtml
