#include "mime/mime_text.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/bytes.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "mime/email2.h"
#include "text/convert/charset.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

namespace {

// The unfolded value of the first field of the name in a header block, or nothing.
std::optional<std::string> headerFieldValue(std::string_view header, std::string_view name) {
  size_t at = 0;
  while (at < header.size()) {
    size_t end = std::min(header.find("\r\n", at), header.size());
    const std::string_view line = header.substr(at, end - at);
    at = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t' ||
        !equalsIgnoreCase(trimmed(line.substr(0, colon)), name))
      continue;
    std::string value{line.substr(colon + 1)};
    while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) {
      end = std::min(header.find("\r\n", at), header.size());
      value += header.substr(at, end - at);
      at = end + 2;
    }
    return value;
  }
  return std::nullopt;
}

// A parameter of a field value such as Content-Type's, unquoted; empty where there is none.
std::string parameterOf(std::string_view value, std::string_view name) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  size_t at = value.find(';');
  while (at != std::string_view::npos) {
    const size_t equals = value.find('=', at + 1);
    if (equals == std::string_view::npos) break;
    const std::string_view key = trimmed(value.substr(at + 1, equals - at - 1));
    size_t i = equals + 1;
    while (i < value.size() && isBlank(value[i])) ++i;
    std::string found;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        found += value[i];
      }
    } else {
      while (i < value.size() && value[i] != ';' && !isBlank(value[i])) found += value[i++];
    }
    if (equalsIgnoreCase(key, name)) return found;
    at = value.find(';', i);
  }
  return {};
}

// Deeper than any message the writers give; what lies below is read in the message's charset whole.
constexpr int kTextDepthLimit = 100;

// Bytes read in a code page, or as unlabelled text is read where there is none.
std::optional<std::string> readIn(std::string_view bytes, int codePage, LogBase& log) {
  if (codePage == codepage::kNone) return Email2::textOfUnlabelledBytes(asBytes(bytes));
  return wholeBytesToText(asBytes(bytes), codePage, log);
}

}  // namespace

std::optional<std::string> mimeAsText(std::string_view mime, int fallback, int depth, LogBase& log) {
  if (is7bit(mime)) return std::string{mime};
  if (depth > kTextDepthLimit) return readIn(mime, fallback, log);
  size_t bodyAt = 0;
  if (!mime.starts_with("\r\n")) {
    bodyAt = mime.find("\r\n\r\n");
    bodyAt = bodyAt == std::string_view::npos ? mime.size() : bodyAt + 4;
  } else {
    bodyAt = 2;
  }
  const std::string_view header = mime.substr(0, bodyAt);
  const std::string_view body = mime.substr(bodyAt);
  const std::string type = headerFieldValue(header, "Content-Type").value_or("");
  const std::string charset = parameterOf(type, "charset");
  int own = charset.empty() ? codepage::kNone : _qvCharset{charset}.getCodePage();
  if (own == codepage::kNone) own = fallback;
  std::optional<std::string> text =
      !is7bit(header) && isUtf8Text(header) ? std::optional{std::string{header}} : readIn(header, own, log);
  if (!text) return std::nullopt;
  const auto append = [&](std::optional<std::string> piece) {
    if (!piece) return false;
    *text += *piece;
    return true;
  };
  const std::string boundary = parameterOf(type, "boundary");
  const std::string encoding{trimmed(headerFieldValue(header, "Content-Transfer-Encoding").value_or(""))};
  const bool encoded = equalsIgnoreCase(encoding, "base64") || equalsIgnoreCase(encoding, "quoted-printable");
  const std::string_view typeName = trimmed(std::string_view{type}.substr(0, type.find(';')));
  if (beginsWithIgnoreCase(typeName, "multipart/") && !boundary.empty()) {
    // The delimiter lines, each with the line end before it, and the pieces between them.
    const std::string delimiter = "--" + boundary;
    size_t pieceAt = 0;
    size_t lineAt = 0;
    bool inPart = false;
    while (lineAt <= body.size()) {
      const size_t lineEnd = std::min(body.find("\r\n", lineAt), body.size());
      const std::string_view line = body.substr(lineAt, lineEnd - lineAt);
      // A delimiter line is the boundary alone after "--", the last one with "--" after it, and blanks.
      const std::string_view after = line.starts_with(delimiter) ? line.substr(delimiter.size()) : "x";
      const bool closes = after.starts_with("--");
      if (trimmed(closes ? after.substr(2) : after, " \t").empty()) {
        const std::string_view piece = body.substr(pieceAt, lineAt - pieceAt);
        if (!append(inPart ? mimeAsText(piece, fallback, depth + 1, log) : readIn(piece, fallback, log)) ||
            !append(readIn(line, fallback, log)))
          return std::nullopt;
        pieceAt = lineEnd;
        inPart = !closes;
        if (closes) break;
        // The line end after the delimiter belongs to it.
        if (body.substr(pieceAt).starts_with("\r\n")) {
          pieceAt += 2;
          *text += "\r\n";
        }
      }
      if (lineEnd >= body.size()) break;
      lineAt = lineEnd + 2;
    }
    const std::string_view rest = body.substr(std::min(pieceAt, body.size()));
    if (!append(inPart ? mimeAsText(rest, fallback, depth + 1, log) : readIn(rest, fallback, log)))
      return std::nullopt;
    return text;
  }
  if (!encoded &&
      (equalsIgnoreCase(typeName, "message/rfc822") || equalsIgnoreCase(typeName, "message/global"))) {
    // An attached message is read by its own bytes, not by the message around it: UTF-8 where it is all
    // UTF-8, otherwise as the writers read its unlabelled text, so that what they label is read so here.
    const int own = isUtf8Text(body) ? codepage::kUtf8 : codepage::kNone;
    if (!append(mimeAsText(body, own, depth + 1, log))) return std::nullopt;
    return text;
  }
  if (!append(readIn(body, own, log))) return std::nullopt;
  return text;
}

std::optional<std::string> mimeFromText(std::string_view mime, int depth, LogBase& log) {
  if (is7bit(mime) || depth > kTextDepthLimit) return std::string{mime};
  size_t bodyAt = 0;
  if (!mime.starts_with("\r\n")) {
    bodyAt = mime.find("\r\n\r\n");
    bodyAt = bodyAt == std::string_view::npos ? mime.size() : bodyAt + 4;
  } else {
    bodyAt = 2;
  }
  const std::string_view header = mime.substr(0, bodyAt);
  const std::string_view body = mime.substr(bodyAt);
  std::string out{header};
  const auto append = [&](std::optional<std::string> piece) {
    if (!piece) return false;
    out += *piece;
    return true;
  };
  const std::string type = headerFieldValue(header, "Content-Type").value_or("");
  const std::string boundary = parameterOf(type, "boundary");
  const std::string encoding{trimmed(headerFieldValue(header, "Content-Transfer-Encoding").value_or(""))};
  const bool encoded = equalsIgnoreCase(encoding, "base64") || equalsIgnoreCase(encoding, "quoted-printable");
  const std::string_view typeName = trimmed(std::string_view{type}.substr(0, type.find(';')));
  if (beginsWithIgnoreCase(typeName, "multipart/") && !boundary.empty()) {
    // The same delimiter lines as `mimeAsText` finds; only the parts between them are written anew.
    const std::string delimiter = "--" + boundary;
    size_t pieceAt = 0;
    size_t lineAt = 0;
    bool inPart = false;
    while (lineAt <= body.size()) {
      const size_t lineEnd = std::min(body.find("\r\n", lineAt), body.size());
      const std::string_view line = body.substr(lineAt, lineEnd - lineAt);
      const std::string_view after = line.starts_with(delimiter) ? line.substr(delimiter.size()) : "x";
      const bool closes = after.starts_with("--");
      if (trimmed(closes ? after.substr(2) : after, " \t").empty()) {
        const std::string_view piece = body.substr(pieceAt, lineAt - pieceAt);
        if (!append(inPart ? mimeFromText(piece, depth + 1, log) : std::string{piece})) return std::nullopt;
        out += line;
        pieceAt = lineEnd;
        inPart = !closes;
        if (closes) break;
        if (body.substr(pieceAt).starts_with("\r\n")) {
          pieceAt += 2;
          out += "\r\n";
        }
      }
      if (lineEnd >= body.size()) break;
      lineAt = lineEnd + 2;
    }
    const std::string_view rest = body.substr(std::min(pieceAt, body.size()));
    if (!append(inPart ? mimeFromText(rest, depth + 1, log) : std::string{rest})) return std::nullopt;
    return out;
  }
  if (!encoded &&
      (equalsIgnoreCase(typeName, "message/rfc822") || equalsIgnoreCase(typeName, "message/global"))) {
    if (!append(mimeFromText(body, depth + 1, log))) return std::nullopt;
    return out;
  }
  const std::string charset = parameterOf(type, "charset");
  const int own = charset.empty() ? codepage::kNone : _qvCharset{charset}.getCodePage();
  if (encoded || is7bit(body) || own == codepage::kNone || own == codepage::kUtf8) {
    out += body;
    return out;
  }
  const std::optional<DataBuffer> bytes = wholeTextToBytes(body, own, log);
  if (!bytes) {
    log.logError("A part's text holds characters that the charset on its label lacks.");
    log.logData("charset", charset);
    return std::nullopt;
  }
  out += bytes->text();
  return out;
}

std::optional<std::string> mimeTextToLoad(std::string_view mime, LogBase& log) {
  LogNull quiet{log};
  std::optional<std::string> bytes = mimeFromText(mime, 0, quiet);
  if (!bytes)
    log.logInfo("A part's text holds characters that the charset on its label lacks: it is read as it is.");
  return bytes;
}

}  // namespace quorvan
