#include "mime/mime_text.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/bytes.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "mime/content_type.h"
#include "mime/email2.h"
#include "mime/field_syntax.h"
#include "mime/header_signed_body.h"
#include "mime/mime_message.h"
#include "mime/signed_bytes.h"
#include "text/codecs/content_coding.h"
#include "text/convert/charset.h"
#include "text/convert/charset_naming.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

bool mayNameWideCharset(std::string_view mime) {
  for (size_t at = indexOfNoCase(mime, "charset"); at != std::string_view::npos;
       at = indexOfNoCase(mime, "charset", at + 7)) {
    size_t end = at;
    for (;;) {
      end = mime.find('\n', end);
      if (end == std::string_view::npos || end + 1 >= mime.size() ||
          (mime[end + 1] != ' ' && mime[end + 1] != '\t'))
        break;
      ++end;
    }
    std::string value;
    for (const char c : mime.substr(at, end == std::string_view::npos ? end : end - at)) {
      if (std::string_view{"\"'\\ \t\r\n"}.find(c) == std::string_view::npos) value += c;
    }
    for (const std::string_view mark : {"16", "32", "ucs", "unicode", "%", "*", "(", "bom"}) {
      if (indexOfNoCase(value, mark) != std::string_view::npos) return true;
    }
  }
  return false;
}

namespace {

// A line of MIME text ends at LF, with or without a CR before it, as the MIME loader reads it. The end of
// the line that starts at `at`, before its line end, and where the next line starts.
std::pair<size_t, size_t> lineAt(std::string_view text, size_t at) {
  const size_t lf = text.find('\n', at);
  if (lf == std::string_view::npos) return {text.size(), text.size()};
  return {lf > at && text[lf - 1] == '\r' ? lf - 1 : lf, lf + 1};
}

// Where the body starts: after the first empty line, or after the line end that begins a part without a
// header; the end of the text where there is no empty line.
size_t bodyStart(std::string_view mime) {
  for (size_t at = 0; at < mime.size();) {
    const auto [end, next] = lineAt(mime, at);
    if (end == at) return next;
    at = next;
  }
  return mime.size();
}

// The fields of a header block, each unfolded, with where it starts and where its last line ends.
struct HeaderField {
  std::string_view name;
  std::string value;
  size_t from;
  size_t to;
};

std::vector<HeaderField> headerFields(std::string_view header) {
  std::vector<HeaderField> fields;
  for (size_t at = 0; at < header.size();) {
    auto [end, next] = lineAt(header, at);
    const std::string_view line = header.substr(at, end - at);
    const size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') {
      at = next;
      continue;
    }
    HeaderField field{trimmed(line.substr(0, colon)), std::string{line.substr(colon + 1)}, at, next};
    while (next < header.size() && (header[next] == ' ' || header[next] == '\t')) {
      const auto [foldEnd, foldNext] = lineAt(header, next);
      field.value += header.substr(next, foldEnd - next);
      next = foldNext;
    }
    field.to = next;
    fields.push_back(std::move(field));
    at = next;
  }
  return fields;
}

// The unfolded value of the first field of the name in a header block, or nothing.
std::optional<std::string> headerFieldValue(std::string_view header, std::string_view name) {
  for (HeaderField& field : headerFields(header))
    if (equalsIgnoreCase(field.name, name)) return std::move(field.value);
  return std::nullopt;
}

// What a part's Content-Type says, read by the reader that the MIME loader reads it with, so that a charset
// or boundary in the RFC 2231 form is the one that the loader and other readers take.
struct PartType {
  std::string mediaType;
  std::string boundary;
  int codePage = codepage::kNone;
  // Whether the label names a charset at all, one not known here too.
  bool namesCharset = false;
  // Whether the label names the byte order of a UTF-16 or UTF-32 charset (utf-16le and the like), or leaves
  // it to a byte-order mark (utf-16).
  bool namesByteOrder = false;
};

PartType partTypeOf(std::string_view header);

// In a digest a part without a type is a message (RFC 2046, section 5.1.5).
PartType partTypeIn(std::string_view header, bool inDigest) {
  PartType type = partTypeOf(header);
  if (inDigest && type.mediaType.empty()) type.mediaType = "message/rfc822";
  return type;
}

PartType partTypeOf(std::string_view header) {
  const std::string value = headerFieldValue(header, "Content-Type").value_or("");
  PartType type;
  LogNull quiet;
  _qvContentType parsed;
  _qvCharset ignored;
  parsed.parse(value, ignored, quiet);
  type.mediaType = parsed.m_mediaType;
  type.boundary = parsed.m_boundary;
  // The charset by the same parameter reader, the RFC 2231 form taking the place of a plain one. A name is a
  // token: a blank or a comment after it is no part of it, as mail readers take it.
  std::vector<StringPair> parameters = parametersOf(value);
  const std::vector<size_t> extended = joinExtendedParameters(parameters, quiet);
  std::string_view name;
  for (size_t i = 0; i < parameters.size(); ++i) {
    if (!equalsIgnoreCase(parameters[i].key, "charset")) continue;
    name = parameters[i].value;
    if (std::ranges::binary_search(extended, i)) break;
  }
  name = trimmed(name.substr(0, name.find_first_of(" \t(")));
  type.namesCharset = !name.empty();
  type.codePage = name.empty() ? codepage::kNone : _qvCharset{name}.getCodePage();
  // Only the name tells utf-16 from utf-16le.
  type.namesByteOrder = CharsetNaming::namesByteOrder(name, type.codePage);
  return type;
}

bool isTransferEncoded(std::string_view header) {
  const std::string encoding =
      transferEncodingToken(headerFieldValue(header, "Content-Transfer-Encoding").value_or(""));
  return encoding == "base64" || encoding == "quoted-printable";
}

// The length of the line end that ends a part's piece, which belongs to the delimiter after it.
size_t lineEndBeforeDelimiter(std::string_view piece) {
  return piece.ends_with("\r\n") ? 2 : piece.ends_with('\n') ? 1 : 0;
}

// RFC 5322, section 2.1.1: no line of a header may pass 998 characters.
constexpr size_t kLongestHeaderLine = 998;

// Deeper than any message the writers give; what lies below is read in the message's charset whole.
constexpr int kTextDepthLimit = 100;

// How a text result takes a piece that is not all text in the charset that it is read in: as nothing, or
// with each sequence that the charset lacks shown as U+FFFD. `AsSigned` fails as `Fails` does, and also
// where a part holds UTF-16 or UTF-32 outside a transfer encoding, which a reader of the text would not give
// back as the bytes that came (see `mimeFromText`).
enum class Lacking { Fails, Shown, AsSigned };

// Bytes read in a code page, or as unlabelled text is read where there is none.
std::optional<std::string> readIn(std::string_view bytes, int codePage, LogBase& log,
                                  Lacking lacking = Lacking::Fails) {
  if (codePage == codepage::kNone) return Email2::textOfUnlabelledBytes(asBytes(bytes));
  std::optional<std::string> text = wholeBytesToText(asBytes(bytes), codePage, log);
  if (text || lacking != Lacking::Shown) return text;
  text = bytesToShownText(asBytes(bytes), codePage);
  if (text) log.logInfo("What the charset lacks in the MIME reads as U+FFFD.");
  return text;
}

// A header under no charset, read as the loader reads its lines: each line that is UTF-8 text as UTF-8, any
// other in windows-1252, as 8-bit header text under no label is, each byte that it lacks (81) as U+FFFD.
std::string unlabelledHeaderText(std::string_view header) {
  std::string text;
  text.reserve(header.size() + header.size() / 8);
  for (size_t at = 0; at < header.size();) {
    const size_t next = std::min(header.find('\n', at), header.size() - 1) + 1;
    const std::string_view line = header.substr(at, next - at);
    if (is7bit(line)) {
      text += line;
    } else if (std::optional<std::string> utf8 = utf8TextOf(asBytes(line))) {
      text += *utf8;
    } else {
      text += bytesToShownText(asBytes(line), codepage::kAnsi).value_or(std::string{line});
    }
    at = next;
  }
  return text;
}

// A header block as every text result shows it: UTF-8 where it is all UTF-8 (the writers put a field that no
// encoded word may carry so), else in the charset of its part's label, each sequence that the charset lacks
// as U+FFFD; a header under no label, or under utf-8 or us-ascii, as `unlabelledHeaderText` reads it.
std::string headerAsText(std::string_view header, int codePage, LogBase& log) {
  if (is7bit(header)) return std::string{header};
  // No header is text in UTF-16 or UTF-32, whose bytes are no superset of ASCII: one under such a label
  // (a multipart's, which labels none of its parts) reads as under none.
  if (codePage == codepage::kNone || codepage::isWide(codePage)) return unlabelledHeaderText(header);
  if (std::optional<std::string> utf8 = utf8TextOf(asBytes(header))) return std::move(*utf8);
  // 8-bit bytes that are no UTF-8 under a utf-8 or us-ascii label read as the top header reads them: line by
  // line, as under no label.
  if (codePage == codepage::kUtf8 || codePage == codepage::kUsAscii) return unlabelledHeaderText(header);
  if (std::optional<std::string> text = wholeBytesToText(asBytes(header), codePage, log))
    return std::move(*text);
  std::optional<std::string> shown = bytesToShownText(asBytes(header), codePage);
  if (!shown) return unlabelledHeaderText(header);
  log.logInfo("What the charset lacks in the header reads as U+FFFD.");
  return std::move(*shown);
}

// The pieces of a multipart body between its delimiter lines, as `onPiece(piece, isPart)` and
// `onDelimiter(line)`, where a delimiter line comes with its line end. A delimiter line is the boundary alone
// after "--", the last one with "--" after it, and blanks. False where a call gives false.
template <typename OnPiece, typename OnDelimiter>
bool forEachPiece(std::string_view body, std::string_view boundary, OnPiece onPiece,
                  OnDelimiter onDelimiter) {
  const std::string delimiter = "--" + std::string{boundary};
  size_t pieceAt = 0;
  bool inPart = false;
  for (size_t at = 0; at < body.size();) {
    const auto [end, next] = lineAt(body, at);
    const std::string_view line = body.substr(at, end - at);
    const std::string_view after = line.starts_with(delimiter) ? line.substr(delimiter.size()) : "x";
    const bool closes = after.starts_with("--");
    if (trimmed(closes ? after.substr(2) : after, " \t").empty()) {
      // The line end before a delimiter belongs to the piece before it, the one after it to the delimiter.
      if (!onPiece(body.substr(pieceAt, at - pieceAt), inPart) || !onDelimiter(body.substr(at, next - at)))
        return false;
      pieceAt = next;
      inPart = !closes;
      if (closes) break;
    }
    at = next;
  }
  return onPiece(body.substr(std::min(pieceAt, body.size())), inPart);
}

// The charset of the first text part of the multipart `body`, at any depth below it, whose label names one
// that is neither ASCII nor UTF-8 (nor UTF-16 or UTF-32, which are no superset of ASCII), whatever its
// transfer encoding: the text around the multipart's preamble and epilogue is written in it. None where
// there is no such part.
int framesCodePage(std::string_view body, std::string_view boundary, bool inDigest, int depth) {
  int found = codepage::kNone;
  if (depth > kTextDepthLimit) return found;
  (void)forEachPiece(
      body, boundary,
      [&](std::string_view piece, bool isPart) {
        if (!isPart) return true;
        const size_t bodyAt = bodyStart(piece);
        const PartType type = partTypeIn(piece.substr(0, bodyAt), inDigest);
        if (isMultipartMediaType(type.mediaType) && !type.boundary.empty())
          found = framesCodePage(piece.substr(bodyAt), type.boundary, type.mediaType == "multipart/digest",
                                 depth + 1);
        else if (type.mediaType.starts_with("text/") && type.codePage != codepage::kNone &&
                 type.codePage != codepage::kUtf8 && type.codePage != codepage::kUsAscii &&
                 !codepage::isWide(type.codePage))
          found = type.codePage;
        return found == codepage::kNone;
      },
      [](std::string_view) { return true; });
  return found;
}

// The label of a message as its frames read it, whichever result they go into: the charset of its first
// part, at any depth, whose label names one (a multipart takes it from its parts, RFC 2046, section 5.1);
// where no part names one, the multipart's own charset parameter, unless that names UTF-16 or UTF-32, in
// which no delimiter line can be read. None where the message names no charset.
int messageLabel(std::string_view mime, bool inDigest, int depth) {
  const size_t bodyAt = bodyStart(mime);
  const PartType type = partTypeIn(mime.substr(0, bodyAt), inDigest);
  if (!isMultipartMediaType(type.mediaType) || type.boundary.empty() || depth > kTextDepthLimit)
    return type.codePage;
  int found = codepage::kNone;
  bool named = false;
  bool delimited = false;
  const bool isDigest = type.mediaType == "multipart/digest";
  (void)forEachPiece(
      mime.substr(bodyAt), type.boundary,
      [&](std::string_view piece, bool isPart) {
        if (!isPart) return true;
        const size_t partBodyAt = bodyStart(piece);
        const PartType inner = partTypeIn(piece.substr(0, partBodyAt), isDigest);
        if (isMultipartMediaType(inner.mediaType) && !inner.boundary.empty()) {
          found = messageLabel(piece, isDigest, depth + 1);
          named = found != codepage::kNone;
        } else {
          found = inner.codePage;
          named = inner.namesCharset;
        }
        return !named;
      },
      [&](std::string_view) {
        delimited = true;
        return true;
      });
  if (named) return found;
  return delimited && !codepage::isWide(type.codePage) ? type.codePage : codepage::kNone;
}

// The label that the frames of `mime` read in; none is needed where all of it is ASCII.
int framesLabel(std::string_view mime, bool inDigest) {
  return is7bit(mime) ? codepage::kNone : messageLabel(mime, inDigest, 0);
}

// A preamble or epilogue, which no label covers, read by its own bytes and the parts beside it, whatever
// result it goes into: as UTF-8 where it is all UTF-8, else in the charset of the text around it
// (`framesCodePage`) where it is all text in that, else in the label of the message that holds it (`frames`,
// `messageLabel`) where it is all text in that, else as unlabelled text is read, every byte of it. No
// reader's own fallback takes part, so every text result reads a frame the same way.
template <typename AroundCodePage>
std::string frameAsText(std::string_view bytes, AroundCodePage aroundCodePage, int frames, LogBase& log) {
  const int fallback = codepage::isWide(frames) ? codepage::kNone : frames;
  if (!is7bit(bytes) && !utf8TextOf(asBytes(bytes))) {
    LogNull quiet{log};
    for (const int codePage : {aroundCodePage(), fallback}) {
      if (codePage == codepage::kNone) continue;
      if (std::optional<std::string> text = wholeBytesToText(asBytes(bytes), codePage, quiet))
        return std::move(*text);
    }
  }
  return Email2::textOfUnlabelledBytes(asBytes(bytes));
}

}  // namespace

namespace {

// The fallback reads headers, delimiter lines and the text between parts, none of which can be in UTF-16
// or UTF-32 (a charset named on a multipart itself, which labels none of its parts): under such a name
// they read as UTF-8 where the message is all UTF-8, else as unlabelled text.
int narrowFallback(std::string_view mime, int fallback) {
  if (!codepage::isWide(fallback)) return fallback;
  return conformsTo(codepage::kUtf8, asBytes(mime)) ? codepage::kUtf8 : codepage::kNone;
}

std::optional<std::string> entityAsText(std::string_view header, std::string_view body, bool withHeader,
                                        int fallback, int frames, int depth, LogBase& log, bool inDigest,
                                        Lacking lacking);

std::optional<std::string> partAsText(std::string_view mime, int fallback, int frames, int depth,
                                      LogBase& log, bool inDigest, Lacking lacking) {
  // ASCII reads the same in every charset that is a superset of it; UTF-16 and UTF-32 are none.
  if (is7bit(mime) && !mayNameWideCharset(mime)) return std::string{mime};
  fallback = narrowFallback(mime, fallback);
  if (depth > kTextDepthLimit) return readIn(mime, fallback, log, lacking);
  const size_t bodyAt = bodyStart(mime);
  return entityAsText(mime.substr(0, bodyAt), mime.substr(bodyAt), true, fallback, frames, depth, log,
                      inDigest, lacking);
}

// A part's body read under the type that its header names, after that header's text where `withHeader`.
std::optional<std::string> entityAsText(std::string_view header, std::string_view body, bool withHeader,
                                        int fallback, int frames, int depth, LogBase& log, bool inDigest,
                                        Lacking lacking) {
  const PartType type = partTypeIn(header, inDigest);
  const int own = type.codePage == codepage::kNone ? fallback : type.codePage;
  // A received header byte that its charset lacks (81 in windows-1252) reads as U+FFFD, as the message's
  // other text results show it, at every depth; a body that is not text in its charset is still no text.
  std::optional<std::string> text = withHeader ? headerAsText(header, own, log) : std::string{};
  const auto append = [&](std::optional<std::string> piece) {
    if (!piece) return false;
    *text += *piece;
    return true;
  };
  if (isMultipartMediaType(type.mediaType) && !type.boundary.empty()) {
    // A body that no delimiter divides is the multipart's text for want of parts, no frame.
    bool delimited = false;
    const bool isDigest = type.mediaType == "multipart/digest";
    std::optional<int> around;
    const auto aroundCodePage = [&] {
      if (!around) around = framesCodePage(body, type.boundary, isDigest, depth);
      return *around;
    };
    const bool whole = forEachPiece(
        body, type.boundary,
        [&](std::string_view piece, bool isPart) {
          if (!isPart && (delimited || piece.size() < body.size()))
            return append(frameAsText(piece, aroundCodePage, frames, log));
          if (!isPart) return append(readIn(piece, fallback, log, lacking));
          // The line end before a delimiter is the delimiter's (RFC 2046, section 5.1.1), no text of the
          // part's: a body in UTF-16 or UTF-32 would read its bytes as a character of its own.
          const size_t ending = lineEndBeforeDelimiter(piece);
          return append(partAsText(piece.substr(0, piece.size() - ending), fallback, frames, depth + 1, log,
                                   type.mediaType == "multipart/digest", lacking)) &&
                 append(std::string{piece.substr(piece.size() - ending)});
        },
        [&](std::string_view line) {
          delimited = true;
          return append(readIn(line, fallback, log, lacking));
        });
    return whole ? text : std::nullopt;
  }
  if (!isTransferEncoded(header) &&
      (type.mediaType == "message/rfc822" || type.mediaType == "message/global")) {
    // An attached message is read by its own bytes, not by the message around it: UTF-8 where it is all
    // UTF-8, otherwise as the writers read its unlabelled text, so that what they label is read so here.
    // Bytes kept under a signature show whole only where that text is UTF-8, as a reader gives it back.
    const int attached = lacking == Lacking::AsSigned || conformsTo(codepage::kUtf8, asBytes(body))
                             ? codepage::kUtf8
                             : codepage::kNone;
    if (!append(partAsText(body, attached, framesLabel(body, false), depth + 1, log, false, lacking)))
      return std::nullopt;
    return text;
  }
  if (lacking == Lacking::AsSigned && codepage::isWide(own) && !isTransferEncoded(header)) {
    log.logError(
        "A part's text in UTF-16 or UTF-32 came in no transfer encoding: as text it goes in base64.");
    return std::nullopt;
  }
  // A body in base64 or quoted-printable is ASCII as it came, which UTF-16 and UTF-32 do not read as such.
  const int bodyPage = codepage::isWide(own) && isTransferEncoded(header) ? fallback : own;
  if (!append(readIn(body, bodyPage, log, lacking))) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> mimeAsText(std::string_view mime, int fallback, int depth, LogBase& log,
                                      bool inDigest) {
  return partAsText(mime, fallback, framesLabel(mime, inDigest), depth, log, inDigest, Lacking::Fails);
}

std::optional<std::string> mimeAsShownText(std::string_view mime, int fallback, LogBase& log) {
  return partAsText(mime, fallback, framesLabel(mime, false), 0, log, false, Lacking::Shown);
}

std::optional<std::string> mimeBodyAsShownText(std::string_view mime, std::string_view body, int fallback,
                                               LogBase& log) {
  if (is7bit(body) && !mayNameWideCharset(mime)) return std::string{body};
  return entityAsText(mime.substr(0, bodyStart(mime)), body, false, narrowFallback(mime, fallback),
                      framesLabel(mime, false), 0, log, false, Lacking::Shown);
}

size_t mimeBodyStart(std::string_view mime) {
  return bodyStart(mime);
}

std::optional<std::string> mimeBodyAsText(std::string_view mime, std::string_view body, int fallback,
                                          LogBase& log) {
  if (is7bit(body) && !mayNameWideCharset(mime)) return std::string{body};
  return entityAsText(mime.substr(0, bodyStart(mime)), body, false, narrowFallback(mime, fallback),
                      framesLabel(mime, false), 0, log, false, Lacking::Fails);
}

std::optional<std::string> mimeSignedBodyAsText(std::string_view mime, std::string_view body, int fallback,
                                                LogBase& log) {
  // A kept body may be given apart from the header before it: the labels of the parts in it count too.
  if (is7bit(body) && !mayNameWideCharset(mime) && !mayNameWideCharset(body)) return std::string{body};
  return entityAsText(mime.substr(0, bodyStart(mime)), body, false, narrowFallback(mime, fallback),
                      framesLabel(mime, false), 0, log, false, Lacking::AsSigned);
}

namespace {

// `keepsSigned`: a message signed in its own header, and the signed content of a multipart/signed, go as
// they came, for their signatures cover those header blocks.
std::string headersAsText(std::string_view message, int depth, bool inDigest, bool keepsSigned) {
  if (is7bit(message) || depth > kTextDepthLimit) return std::string{message};
  const size_t bodyAt = bodyStart(message);
  const std::string_view header = message.substr(0, bodyAt);
  const std::string_view body = message.substr(bodyAt);
  if (keepsSigned &&
      (headerFieldValue(header, "DKIM-Signature") || headerFieldValue(header, "DomainKey-Signature")))
    return std::string{message};
  const PartType type = partTypeIn(header, inDigest);
  LogNull quiet;
  std::string out = headerAsText(header, type.codePage, quiet);
  if (isMultipartMediaType(type.mediaType) && !type.boundary.empty()) {
    const bool isSigned = keepsSigned && type.mediaType == "multipart/signed";
    size_t parts = 0;
    (void)forEachPiece(
        body, type.boundary,
        [&](std::string_view piece, bool isPart) {
          if (!isPart || (isSigned && parts++ == 0))
            out += piece;
          else
            out += headersAsText(piece, depth + 1, type.mediaType == "multipart/digest", keepsSigned);
          return true;
        },
        [&](std::string_view line) {
          out += line;
          return true;
        });
    return out;
  }
  if (!isTransferEncoded(header) &&
      (type.mediaType == "message/rfc822" || type.mediaType == "message/global")) {
    out += headersAsText(body, depth + 1, false, keepsSigned);
    return out;
  }
  out += body;
  return out;
}

}  // namespace

std::string carriedHeadersAsText(std::string_view message, int depth, bool inDigest) {
  return headersAsText(message, depth, inDigest, true);
}

bool carriedMessageShownAsSigned(std::string_view message, bool lfEndsLines) {
  // The header blocks go as a string holds them, in UTF-8: they must read as they stand.
  if (headersAsText(message, 0, false, false) != message) return false;
  // The e-mail's text results end every line in CR LF, data's and wide text's too. The MIME text results give
  // the signed content of a multipart/signed with its line ends as it came, as they do at the top
  // (`signedContentReadsAsText`): only data or wide text that holds a CR or LF alone is not shown so there.
  const bool asTheyCame = !lfEndsLines && CarriedLinesAsTheyCameScope::active();
  if (asTheyCame ? holdsDataWithLoneLineEnds(message) : changedByCrLfLines(message, lfEndsLines))
    return false;
  LogNull quiet;
  // Its text under no label shows whole only as UTF-8, as a kept body's does: read under no charset, which
  // never fails, data in other bytes would pass and go out changed.
  return partAsText(message, codepage::kUtf8, framesLabel(message, false), 1, quiet, false, Lacking::AsSigned)
      .has_value();
}

namespace {

// A header block with its Content-Transfer-Encoding, if any, replaced by base64, in its own line ends.
std::string headerWithEncoding(std::string_view header, std::string_view encoding) {
  std::string out;
  size_t copied = 0;
  for (const HeaderField& field : headerFields(header)) {
    if (!equalsIgnoreCase(field.name, "Content-Transfer-Encoding")) continue;
    out += header.substr(copied, field.from - copied);
    copied = field.to;
  }
  // The empty line that ends the block stays last.
  const size_t blank = header.ends_with("\r\n") ? 2 : header.ends_with('\n') ? 1 : 0;
  const size_t rest = std::max(copied, header.size() - blank);
  out += header.substr(copied, rest - copied);
  const std::string_view lineEnd = header.ends_with("\r\n") || blank == 0 ? "\r\n" : "\n";
  if (!out.empty() && !out.ends_with('\n')) out += lineEnd;
  out += "Content-Transfer-Encoding: ";
  out += encoding;
  out += lineEnd;
  out += header.substr(rest);
  if (blank == 0) out += lineEnd;
  return out;
}

// Text in a charset whose bytes are no superset of ASCII (UTF-16, UTF-32), in which no line end is the bytes
// CR LF: it goes as text does in any charset, with CR LF line ends, and in base64, as the e-mail writers
// send it. A label that leaves the byte order open gets the byte-order mark that says it.
std::optional<std::string> wideBody(std::string_view header, std::string_view body, const PartType& type,
                                    LogBase& log) {
  std::string text;
  text.reserve(body.size() + body.size() / 16);
  for (size_t at = 0; at < body.size();) {
    const auto [end, next] = lineAt(body, at);
    text += body.substr(at, end - at);
    if (next != end) text += "\r\n";
    at = next;
  }
  const std::optional<DataBuffer> bytes = wholeTextToBytes(text, type.codePage, log);
  if (!bytes) return std::nullopt;
  std::string coded{type.namesByteOrder ? "" : codepage::byteOrderMark(type.codePage)};
  coded += bytes->text();
  std::string out = headerWithEncoding(header, "base64");
  std::string lines = ContentCoding::encodeBase64Mime(asBytes(coded));
  if (!header.ends_with("\r\n") && header.ends_with('\n')) replaceAllOccurrences(lines, "\r\n", "\n");
  out += lines;
  return out;
}

}  // namespace

std::optional<std::string> mimeFromText(std::string_view mime, int depth, LogBase& log, bool inDigest) {
  if (depth > kTextDepthLimit) return std::string{mime};
  // ASCII reads the same in every charset that is a superset of it: such a message goes as it is.
  if (depth == 0 && is7bit(mime) && !mayNameWideCharset(mime)) return std::string{mime};
  const size_t bodyAt = bodyStart(mime);
  const std::string_view header = mime.substr(0, bodyAt);
  const std::string_view body = mime.substr(bodyAt);
  std::string out;
  const auto append = [&](std::optional<std::string> piece) {
    if (!piece) return false;
    out += *piece;
    return true;
  };
  const PartType type = partTypeIn(header, inDigest);
  const bool encoded = isTransferEncoded(header);
  if (isMultipartMediaType(type.mediaType) && !type.boundary.empty()) {
    // The same delimiter lines as `mimeAsText` finds; only the parts between them are written anew.
    out += header;
    const bool whole = forEachPiece(
        body, type.boundary,
        [&](std::string_view piece, bool isPart) {
          if (!isPart) return append(std::string{piece});
          // The line end before a delimiter is the delimiter's, as `mimeAsText` reads it.
          const size_t ending = lineEndBeforeDelimiter(piece);
          return append(mimeFromText(piece.substr(0, piece.size() - ending), depth + 1, log,
                                     type.mediaType == "multipart/digest")) &&
                 append(std::string{piece.substr(piece.size() - ending)});
        },
        [&](std::string_view line) {
          out += line;
          return true;
        });
    return whole ? std::optional{std::move(out)} : std::nullopt;
  }
  if (!encoded && (type.mediaType == "message/rfc822" || type.mediaType == "message/global")) {
    out += header;
    if (!append(mimeFromText(body, depth + 1, log))) return std::nullopt;
    return out;
  }
  const int own = type.codePage;
  std::optional<std::string> written;
  if (!encoded && codepage::isWide(own)) {
    written = wideBody(header, body, type, log);
  } else if (encoded || is7bit(body) || own == codepage::kNone || own == codepage::kUtf8) {
    out += header;
    out += body;
    return out;
  } else if (const std::optional<DataBuffer> bytes = wholeTextToBytes(body, own, log)) {
    out += header;
    out += bytes->text();
    return out;
  }
  if (!written) {
    log.logError("A part's text holds characters that the charset on its label lacks.");
    log.logData("charset", CharsetNaming::codePageToCharset(own));
    return std::nullopt;
  }
  return written;
}

std::optional<std::string> mimeTextToLoad(std::string_view mime, LogBase& log) {
  LogNull quiet{log};
  std::optional<std::string> bytes = mimeFromText(mime, 0, quiet);
  if (!bytes)
    log.logInfo("A part's text holds characters that the charset on its label lacks: it is read as it is.");
  return bytes;
}

namespace {

// `mime` with each preamble and epilogue that DATA cannot carry left out, at every depth; `changed` set where
// one was. What a signature covers stays whole: the body under a DKIM or DomainKey signature in its header,
// and the signed content of a multipart/signed.
std::string framesFitForData(std::string_view mime, int depth, bool inDigest, CarriedFit* carried,
                             bool& changed, LogBase& log) {
  if (depth > kTextDepthLimit) return std::string{mime};
  const size_t bodyAt = bodyStart(mime);
  const std::string_view header = mime.substr(0, bodyAt);
  const std::string_view body = mime.substr(bodyAt);
  if (headerFieldValue(header, "DKIM-Signature") || headerFieldValue(header, "DomainKey-Signature"))
    return std::string{mime};
  // A carried header goes as it came, but for a line too long for DATA, which is folded before its blanks;
  // the first field that no fold brings within is named.
  std::string out{header};
  if (carried && holdsOverlongLine(asBytes(header))) {
    if (std::optional<std::string> folded = headerFoldedForData(header)) {
      log.logInfo("A header field of an attached message holds a line over 998 characters; it goes folded.");
      out = std::move(*folded);
      changed = true;
    } else if (!carried->longField) {
      carried->longField = overlongFieldIn(header);
    }
  }
  const PartType type = partTypeIn(header, inDigest);
  if (isMultipartMediaType(type.mediaType) && !type.boundary.empty()) {
    const bool isSigned = type.mediaType == "multipart/signed";
    const bool isDigest = type.mediaType == "multipart/digest";
    size_t parts = 0;
    bool delimited = false;
    (void)forEachPiece(
        body, type.boundary,
        [&](std::string_view piece, bool isPart) {
          // A body that no delimiter divides is the multipart's text for want of parts, no frame: it goes
          // as it is, and the checks of the whole message judge it.
          if (!isPart && !delimited && piece.size() == body.size()) {
            out += piece;
          } else if (!isPart) {
            // A CR alone goes as the line end that every reader takes it for, as the rest of the message,
            // in MIME given to send; a message attached to an e-mail leaves it out, as the e-mail's own
            // frames do.
            if (frameFitsData(piece, log, carried == nullptr))
              out += piece;
            else
              changed = true;
          } else if (isSigned && parts++ == 0) {
            out += piece;
          } else {
            // The line end before a delimiter is the delimiter's.
            const size_t ending = lineEndBeforeDelimiter(piece);
            out += framesFitForData(piece.substr(0, piece.size() - ending), depth + 1, isDigest, carried,
                                    changed, log);
            out += piece.substr(piece.size() - ending);
          }
          return true;
        },
        [&](std::string_view line) {
          delimited = true;
          out += line;
          return true;
        });
    return out;
  }
  if (!isTransferEncoded(header) &&
      (type.mediaType == "message/rfc822" || type.mediaType == "message/global")) {
    out += framesFitForData(body, depth + 1, false, carried, changed, log);
    return out;
  }
  // A delivery status is fields in 7 bits, read as they stand (RFC 3464, section 2.1): a line too long goes
  // folded, as a header's does.
  if (carried != nullptr && type.mediaType == "message/delivery-status" && holdsOverlongLine(asBytes(body))) {
    if (std::optional<std::string> folded = headerFoldedForData(body)) {
      log.logInfo(
          "A delivery status in an attached message holds a line over 998 characters; it goes folded.");
      out += *folded;
      changed = true;
    } else {
      if (!carried->longField) carried->longField = overlongFieldIn(body);
      out += body;
    }
    return out;
  }
  // A line too long for a 7-bit or 8-bit body would be broken by the transports: the part goes
  // quoted-printable, in CR LF lines, as the message's own parts do. A binary body, which no server here is
  // asked to take as it is, goes in base64, its bytes as they are, or quoted-printable where it is text.
  const std::string encoding = headerFieldValue(header, "Content-Transfer-Encoding").value_or("");
  const bool isBinary = transferEncodingToken(encoding) == "binary";
  if (carried != nullptr && (isBinary || limitsLineLength(type.mediaType, encoding)) &&
      holdsOverlongLine(asBytes(body))) {
    const bool asBase64 = isBinary && !type.mediaType.starts_with("text/");
    log.logInfo(
        asBase64
            ? "A part of an attached message holds a line over 998 characters; it goes in base64."
            : "A part of an attached message holds a line over 998 characters; it goes quoted-printable.");
    std::string coded;
    if (asBase64) {
      coded = ContentCoding::encodeBase64Mime(asBytes(body));
    } else {
      std::string lines{body};
      toCRLF(lines);
      coded = ContentCoding::encodeQuotedPrintable(asBytes(lines));
    }
    const std::string_view ownHeader{out};
    if (!ownHeader.ends_with("\r\n") && ownHeader.ends_with('\n')) replaceAllOccurrences(coded, "\r\n", "\n");
    out = headerWithEncoding(ownHeader, asBase64 ? "base64" : "quoted-printable");
    out += coded;
    changed = true;
    return out;
  }
  out += body;
  return out;
}

}  // namespace

std::optional<std::string> headerFoldedForData(std::string_view header) {
  std::string out;
  out.reserve(header.size() + header.size() / kLongestHeaderLine * 2);
  for (size_t at = 0; at < header.size();) {
    const size_t next = header.find('\n', at);
    const size_t end = next == std::string_view::npos ? header.size() : next + 1;
    std::string_view line = header.substr(at, end - at);
    at = end;
    const std::string_view ending = line.ends_with("\r\n") ? "\r\n" : line.ends_with('\n') ? "\n" : "";
    line.remove_suffix(ending.size());
    // Each fold goes before the last blank within the bound that follows a character other than a blank,
    // so that no line is blanks alone: a reader that unfolds the lines has the field as it came.
    while (line.size() > kLongestHeaderLine) {
      size_t fold = kLongestHeaderLine;
      while (fold > 0 &&
             !((line[fold] == ' ' || line[fold] == '\t') && line[fold - 1] != ' ' && line[fold - 1] != '\t'))
        --fold;
      if (fold == 0) return std::nullopt;
      out += line.substr(0, fold);
      out += ending.empty() ? std::string_view{"\r\n"} : ending;
      line.remove_prefix(fold);
    }
    if (!line.empty() && line.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
    out += line;
    out += ending;
  }
  return out;
}

std::optional<std::string> overlongFieldIn(std::string_view header) {
  std::string_view field;
  for (size_t at = 0; at < header.size();) {
    const size_t end = std::min(header.find('\n', at), header.size());
    std::string_view line = header.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty() && line[0] != ' ' && line[0] != '\t') field = line.substr(0, line.find(':'));
    if (line.size() > kLongestHeaderLine) return std::string{trimmed(field)};
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> mimeFramesForData(std::string_view mime, LogBase& log, CarriedFit* carried) {
  // A message that DATA carries whole, as nearly every one is, is not looked into.
  if (!unfitForLines(asBytes(mime)) && !(carried && signed_bytes::holdsLoneCr(mime))) return std::nullopt;
  bool changed = false;
  std::string out = framesFitForData(mime, 0, false, carried, changed, log);
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace quorvan
