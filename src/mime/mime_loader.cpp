// Reading MIME text into a part tree: the end of each header whatever the line ends, the parts of a multipart
// body at their delimiter lines (RFC 2046, section 5.1.1), and the leaves decoded.
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "docmodel/html/html_help.h"
#include "mime/content_type.h"
#include "mime/header_signed_body.h"
#include "mime/mime_message.h"
#include "mime/signed_bytes.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

constexpr size_t kMaxHeaderOnly = 20'000'000;
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kCrLfCrLf = "\r\n\r\n";

bool isLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// Where a header ends: the start of its terminator, and where the body starts.
struct HeaderEnd {
  size_t end;
  size_t bodyStart;
};

// Skips at most two line ends, each a CR LF or a single LF.
size_t skipTwoLineEnds(std::string_view data, size_t at) {
  for (int i = 0; i < 2 && at < data.size(); ++i) {
    if (data.substr(at).starts_with(kCrLf)) {
      at += 2;
    } else if (data[at] == '\n') {
      at += 1;
    } else {
      break;
    }
  }
  return at;
}

HeaderEnd endAt(std::string_view data, size_t end) {
  return {end, skipTwoLineEnds(data, end)};
}

// Every CR or LF that is not part of a CR LF becomes one.
std::string withCrLf(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / 32);
  for (size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
      out += kCrLf;
      ++i;
    } else if (isLineEnd(c)) {
      out += kCrLf;
    } else {
      out += c;
    }
  }
  return out;
}

size_t findIn(std::string_view data, std::string_view what, size_t limit = std::string_view::npos) {
  const size_t found = data.substr(0, limit).find(what);
  return found;
}

// The first empty line of a bare CR, after a line that a bare CR ends (CR CR, as old Macintosh files end
// their header) or one that a LF ends (CR LF CR): where it stands, the line end before it. A CR before a
// CR LF is part of its line. The header reader stops there too.
size_t bareCrCrIn(std::string_view data, size_t limit) {
  const auto at = [&](size_t i) { return i < data.size() ? data[i] : '\0'; };
  for (size_t cr = data.find('\r'); cr != data.npos && cr < limit; cr = data.find('\r', cr + 1)) {
    if (cr == 0 || at(cr + 1) == '\n') continue;
    if (at(cr - 1) == '\r') return cr - 1;
    if (at(cr - 1) == '\n' && !(at(cr + 1) == '\r' && at(cr + 2) == '\n')) return cr - 1;
  }
  return data.npos;
}

std::optional<HeaderEnd> findEndOfHeaderAsWritten(std::string_view& data, std::string& scratch, LogBase& log);

// A header line: where its text ends, and where the next line starts. A CR LF, a LF or a bare CR ends it;
// a CR before a CR LF belongs to the line end where the line is empty or the next line folds it, so that
// `a\r\r\n b` is one field and `\r\r\n` one empty line.
struct HeaderLine {
  size_t end;
  size_t next;
};

HeaderLine headerLineAt(std::string_view data, size_t at) {
  size_t end = at;
  while (end < data.size() && !isLineEnd(data[end])) ++end;
  if (end == data.size()) return {data.size(), data.size()};
  const std::string_view rest = data.substr(end);
  if (rest.starts_with(kCrLf)) return {end, end + 2};
  if (rest.starts_with("\r\r\n") && (end == at || (rest.size() > 3 && isBlank(rest[3])))) {
    return {end, end + 3};
  }
  return {end, end + 1};
}

// A line that a header holds: a field's first line, a name without blanks or control characters and a
// colon, or a fold. A received name of 8-bit characters is kept as a field.
bool isHeaderLine(std::string_view line) {
  if (isBlank(line.front())) return true;
  const size_t colon = line.find(':');
  if (colon == line.npos) return false;
  // A field without a name is passed over where it stands, in the header, as readers pass it over.
  if (colon == 0) return true;
  return std::ranges::all_of(line.substr(0, colon), [](char c) {
    const auto byte = static_cast<uint8_t>(c);
    return byte > ' ' && byte != 0x7F;
  });
}

// Where the header ends read line by line: at its first empty line, or before the first line that is no
// header line, which is then the body's first. Nothing when every line is a header line.
std::optional<HeaderEnd> endOfHeaderByLines(std::string_view data) {
  for (size_t at = 0; at < data.size();) {
    const HeaderLine line = headerLineAt(data, at);
    if (line.end == at) return HeaderEnd{at, line.next};
    if (!isHeaderLine(data.substr(at, line.end - at))) return HeaderEnd{at, at};
    at = line.next;
  }
  return std::nullopt;
}

// Whether two header texts hold the same lines, whatever their line ends.
bool sameHeaderLines(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const HeaderLine inA = headerLineAt(a, i);
    const HeaderLine inB = headerLineAt(b, j);
    if (a.substr(i, inA.end - i) != b.substr(j, inB.end - j)) return false;
    i = inA.next;
    j = inB.next;
  }
  return i >= a.size() && j >= b.size();
}

std::optional<HeaderEnd> findEndOfHeaderAtTerminator(std::string_view& data, std::string& scratch,
                                                     LogBase& log) {
  const std::string_view original = data;
  const auto found = findEndOfHeaderAsWritten(data, scratch, log);
  // A rewritten copy has no bare CR left.
  if (data.data() != original.data()) return found;
  const size_t limit = found ? found->end + 1 : data.size();
  const size_t at = bareCrCrIn(data, limit);
  if (at == data.npos) return found;
  if (log.isVerbose()) log.logInfo("Found CRCR to terminate MIME header.");
  return HeaderEnd{at + 1, at + 2};
}

// The header may end in any mixture of line ends. Where the line ends have to be rewritten, `data` is
// pointed at the rewritten copy in `scratch`. Text and bytes are read alike, line by line: the header ends
// at its first empty line, or where a line is no field, which begins the body, so that every line read is
// a field's or the body's. Where the terminator found gives the same header lines and body, its reading
// stands, so the body's line ends are rewritten as they were; otherwise the lines are cut as they came.
std::optional<HeaderEnd> findEndOfHeader(std::string_view& data, std::string& scratch, LogBase& log) {
  const std::string_view original = data;
  const auto found = findEndOfHeaderAtTerminator(data, scratch, log);
  const auto byLines = endOfHeaderByLines(original);
  const bool rewritten = data.data() != original.data();
  // The usual case: both end the same last line in the same bytes, and the body starts at the same byte.
  if (!rewritten && found && byLines && found->bodyStart == byLines->bodyStart &&
      found->end <= byLines->end) {
    const std::string_view between = original.substr(found->end, byLines->end - found->end);
    if (between.empty() || between == kCrLf || between == "\n" || between == "\r") return found;
  }
  const bool sameBody = rewritten || !found || !byLines || found->bodyStart == byLines->bodyStart;
  if (sameBody && sameHeaderLines(data.substr(0, found ? found->end : data.size()),
                                  original.substr(0, byLines ? byLines->end : original.size()))) {
    return found;
  }
  log.logInfo("The header ends at an empty line or a line that is no field; the body begins there.");
  data = original;
  return byLines;
}

std::optional<HeaderEnd> findEndOfHeaderAsWritten(std::string_view& data, std::string& scratch,
                                                  LogBase& log) {
  const bool verbose = log.isVerbose();
  const auto rewrite = [&](std::string copy) {
    scratch = std::move(copy);
    data = scratch;
  };

  // An empty header: the body starts after this one line end, and may itself start with an empty line.
  if (data.starts_with(kCrLf) || data.starts_with('\n')) {
    if (verbose) log.logInfo("MIME is missing initial header because it begins with CRLF");
    return HeaderEnd{0, data.starts_with(kCrLf) ? size_t{2} : size_t{1}};
  }

  size_t end = data.find(kCrLfCrLf);
  if (end != data.npos) {
    const size_t doubleLf = findIn(data, "\n\n", end);
    if (doubleLf != data.npos) {
      if (verbose) log.logInfo("Found LFLF prior to first double CRLF!");
      return endAt(data, doubleLf);
    }
  }
  if (end != data.npos) return endAt(data, end);

  // Terminators of odd mailers, which need no rewriting.
  for (const auto& [odd, found] :
       {std::pair{"\r\n\r\r\n", "Found CRLFCRCRLF."}, std::pair{"\r\n\r", "Found CRLFCR."}}) {
    const std::string_view terminator = odd;
    if (const size_t at = data.find(terminator); at != data.npos) {
      if (verbose) log.logInfo(found);
      return HeaderEnd{at, at + terminator.size()};
    }
  }
  if (const size_t at = data.find("\n\r\n"); at != data.npos) {
    if (verbose) log.logInfo("Found LFCRLF.");
    const size_t doubleLf = findIn(data, "\n\n", at);
    if (doubleLf != data.npos) {
      log.logInfo("Using LFLF instead..");
      return endAt(data, doubleLf);
    }
    return HeaderEnd{at, at + 3};
  }

  const std::string_view original = data;
  if (containsSubstring(data, "\n\n")) {
    if (verbose) log.logInfo("Found LFLF, converting to CRLF");
    rewrite(withCrLf(data));
  } else if (containsSubstring(data, "\r\r\n")) {
    if (verbose) log.logInfo("Found CRCRLF. Fixing..");
    std::string copy{data};
    replaceAllOccurrences(copy, "\r\r\r\n", kCrLf);
    replaceAllOccurrences(copy, "\r\r\n", kCrLf);
    rewrite(std::move(copy));
  } else {
    rewrite(withCrLf(data));
  }
  end = data.find(kCrLfCrLf);
  if (end != data.npos) return endAt(data, end);

  data = original;
  if (!containsSubstring(data, "\r\r")) return std::nullopt;
  if (verbose) log.logInfo("Found CRCR.");
  // Each bare CR becomes a line end; a CR LF stays one, so that no empty line is made inside the body.
  rewrite(withCrLf(data));
  end = data.find(kCrLfCrLf);
  if (end == data.npos) return std::nullopt;
  return endAt(data, end);
}

// A delimiter line: at the start of a line, "--", the boundary, "--" if it closes, blanks, and the line end.
struct Delimiter {
  size_t contentEnd;  // Where the part before it ends: the line end before the delimiter belongs to it.
  size_t next;        // Where the part after it starts.
  bool closing;
};

std::optional<Delimiter> findDelimiter(std::string_view body, std::string_view dashBoundary, size_t from) {
  for (size_t at = body.find(dashBoundary, from); at != body.npos; at = body.find(dashBoundary, at + 1)) {
    if (at > 0 && !isLineEnd(body[at - 1])) continue;

    size_t rest = at + dashBoundary.size();
    const bool closing = body.substr(rest).starts_with("--");
    if (closing) rest += 2;
    while (rest < body.size() && isBlank(body[rest])) ++rest;
    if (rest < body.size() && !isLineEnd(body[rest])) continue;

    if (body.substr(rest).starts_with(kCrLf)) {
      rest += 2;
    } else if (rest < body.size()) {
      rest += 1;
    }
    size_t contentEnd = at;
    if (at >= 2 && body.substr(at - 2, 2) == kCrLf) {
      contentEnd -= 2;
    } else if (at >= 1) {
      contentEnd -= 1;
    }
    return Delimiter{std::max(contentEnd, from), rest, closing};
  }
  return std::nullopt;
}

bool hasNul(ByteView bytes) {
  return std::ranges::find(bytes, uint8_t{0}) != bytes.end();
}

// The bytes of `original` that `withCrLf` made `span` of, where `span` lies in `rewritten`, a copy of
// `original` whose lone CRs and LFs were made CR LF; nothing where the copy was made otherwise up to the
// span's end, or the span starts or ends inside a CR LF that stands for a lone one.
bool within(std::string_view text, std::string_view span) {
  return span.data() >= text.data() && span.data() + span.size() <= text.data() + text.size();
}

std::optional<std::string_view> spanBeforeRewrite(std::string_view original, std::string_view rewritten,
                                                  std::string_view span) {
  if (!within(rewritten, span)) return std::nullopt;
  const size_t from = static_cast<size_t>(span.data() - rewritten.data());
  const size_t to = from + span.size();
  std::optional<size_t> start;
  size_t i = 0;
  size_t j = 0;
  while (true) {
    if (j == from && !start) start = i;
    if (j == to) return original.substr(*start, i - *start);
    if (j > to || i >= original.size() || j >= rewritten.size()) return std::nullopt;
    const char c = original[i];
    if (!isLineEnd(c)) {
      if (rewritten[j] != c) return std::nullopt;
      ++i;
      ++j;
      continue;
    }
    if (rewritten.substr(j, 2) != kCrLf) return std::nullopt;
    const bool pair = c == '\r' && i + 1 < original.size() && original[i + 1] == '\n';
    // A lone CR or LF made two bytes: a span may not begin or end between them.
    if (!pair && (j + 1 == from || j + 1 == to)) return std::nullopt;
    i += pair ? 2 : 1;
    j += 2;
  }
}

// An 8-bit boundary that is found only in ANSI is given 7-bit characters.
std::string sevenBitBoundary(std::string_view ansi) {
  std::string out{ansi};
  for (char& c : out) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte <= 0x80) continue;
    auto shifted = static_cast<uint8_t>(byte + 0x80);
    if (shifted < '0') shifted = '0';
    if (shifted > 'z') shifted = 'z';
    c = static_cast<char>(shifted);
  }
  return out;
}

}  // namespace

// One load of a whole tree: the values that travel down into every part.
struct MimeLoader {
  bool utf8Input;
  LogBase& log;
  std::string charsetClue = {};
  bool* nestedTooDeep = nullptr;
  // Whether the entity being read lies inside one signed in its own header, whose kept body holds its bytes
  // already: a part signed below it keeps no copy of its own, so that each byte is kept once however deep
  // the signatures nest.
  bool insideSigned = false;
  // The texts whose line ends were made CR LF to find where their headers end, outermost first, each beside
  // what it was read from: the parts inside lie in the copies.
  struct Rewrite {
    std::string_view original;
    std::string_view rewritten;
  };
  std::vector<Rewrite> rewrites = {};
  // The bodies read as they came in place of their copies with CR LF line ends, in the order read: each
  // copy's span beside the bytes read.
  std::vector<Rewrite> keptAsRead = {};

  // A body as it was read, before any text around it was given CR LF line ends.
  std::string_view asRead(std::string_view body) const;
  // `content`, a span of a copy with CR LF line ends, with the bodies within it that were read as they came
  // (those noted in `keptAsRead` from `from` on) put back as they came: the bytes that a part stands for.
  std::string withBodiesAsRead(std::string_view content, size_t from) const;
  // Whether a carried message, as read, holds data or wide text whose lone CRs or LFs those line ends would
  // change.
  bool carriesBinaryLineEnds(std::string_view message, size_t depth) const;

  // `inDigest`: the entity is a part of a multipart/digest, where one without a type carries a message.
  bool load(MimeMessage2& entity, std::string_view data, size_t depth, bool inDigest = false);
  bool parseBody(MimeMessage2& entity, std::string_view body, size_t depth, bool inDigest);
  bool parseMultipart(MimeMessage2& entity, std::string_view body, size_t depth);
  void parseLeaf(MimeMessage2& entity, std::string_view body, size_t depth, bool inDigest);
};

namespace {

// A message may begin with the "From " line of a mailbox, which is no part of it.
std::string_view withoutMboxFromLine(std::string_view data, LogBase& log) {
  if (!data.starts_with("From ")) return data;
  const size_t lineEnd = data.find_first_of("\r\n");
  const size_t next = lineEnd == data.npos ? data.npos : data.find_first_not_of("\r\n", lineEnd);
  if (next == data.npos) return data;
  if (log.isVerbose()) log.logInfo("Skipping MBOX leading From line...");
  return data.substr(next);
}

}  // namespace

namespace {

// Whether a part below `entity`, at `level` in a message carried at `depth` (as `carriedMessageDepth`
// counts; none for the message loaded), holds a content field twice; so does a message that a part carries,
// in its own header or a part of it, at any depth. Such a message is read as the load reads it: one that
// does not load, or lies deeper than the nesting limit, counts as one whose parts readers may read otherwise.
bool partRepeatsContentField(const MimeMessage2& entity, const MimeMessage2* parent,
                             std::optional<size_t> depth, size_t level) {
  if (carriesMessage(entity, parent)) {
    const size_t inner = depth ? carriedMessageDepth(*depth, level) : 0;
    if (nestedTooDeep(inner)) return true;
    MimeMessage2 carried;
    LogNull quiet;
    if (!carried.loadMimeDb(entity.getBodyDb().view(), quiet)) return true;
    return carried.header().repeatedContentField() || partRepeatsContentField(carried, nullptr, inner, 0);
  }
  for (size_t i = 0; i < entity.getNumParts(); ++i) {
    const MimeMessage2* part = entity.getPart(i);
    if (part &&
        (part->header().repeatedContentField() || partRepeatsContentField(*part, &entity, depth, level + 1)))
      return true;
  }
  return false;
}

}  // namespace

std::optional<DataBuffer> MimeMessage2::headerSignedBodyOf(ByteView loaded, LogBase& log) const {
  if (m_header.repeatedContentField() || partRepeatsContentField(*this, nullptr, std::nullopt, 0)) {
    log.logInfo(
        "The signed message, a part of its body, or a message that it carries, holds a Content-Type that "
        "names two media types or a parameter twice, or a comment in its boundary, or a Content-Type, "
        "Content-Transfer-Encoding or "
        "Content-Disposition field twice, which readers take differently: the parts are written, which the "
        "signature does not cover.");
    return std::nullopt;
  }
  LogNull quiet;
  std::string_view data = withoutMboxFromLine(asText(loaded), quiet);
  const std::string_view asCame = data;
  std::string scratch;
  const auto end = findEndOfHeader(data, scratch, quiet);
  if (!end || end->end == 0 || end->bodyStart >= data.size()) return std::nullopt;
  std::string_view body = data.substr(end->bodyStart);
  // Lines made CR LF to be read are written so again; but data and text in UTF-16 or UTF-32 hold no lines,
  // and a CR alone among lines that end in LF is no line end, so their bytes are kept as they came.
  if (data.data() != asCame.data() &&
      (signed_bytes::holdsLoneCr(asCame) || holdsDataWithLoneLineEnds(asCame))) {
    if (const std::optional<std::string_view> before = spanBeforeRewrite(asCame, data, body)) body = *before;
  }
  return DataBuffer{asBytes(body)};
}

bool MimeLoader::load(MimeMessage2& entity, std::string_view data, size_t depth, bool inDigest) {
  entity.clear();
  if (depth > MimeMessage2::kMaxNesting) {
    if (nestedTooDeep) *nestedTooDeep = true;
    return log.fail("The MIME parts are nested too deep.", "maxDepth", static_cast<int64_t>(depth - 1));
  }
  const bool verbose = log.isVerbose();

  data = withoutMboxFromLine(data, log);

  std::string scratch;
  const std::string_view read = data;
  const auto end = findEndOfHeader(data, scratch, log);
  // Popped on every way out, the parts below having been read.
  struct RewriteFrame {
    std::vector<Rewrite>& frames;
    bool pushed;
    ~RewriteFrame() {
      if (pushed) frames.pop_back();
    }
  };
  const RewriteFrame frame{rewrites, data.data() != read.data()};
  if (frame.pushed) rewrites.push_back({read, data});
  const MimeHeader::CharsetClues clues{utf8Input ? codepage::kUtf8 : UnlabelledTextScope::codePage(),
                                       charsetClue};
  if (end) {
    if (verbose) log.logInfo("Found end-of-header.");
    if (end->end > 0) {
      entity.m_header.loadMimeHeaderText(data.substr(0, end->bodyStart), clues, log);
      entity.refreshCaches(log);
    }
    // The header ended at a line that is no field, which begins the body; another reader may read it and
    // those after it, up to the empty line, as fields.
    if (end->end == end->bodyStart && end->bodyStart < data.size())
      entity.m_header.noteContentFieldsThrough(data, clues);
    if (end->end > 0) {
      if (end->bodyStart < data.size() && signsWholeBody(entity.m_header)) {
        entity.m_signedInHeader = true;
        for (const MimeField& field : entity.m_header.fields()) {
          if (beginsWithIgnoreCase(field.name(), "Content-")) entity.m_contentFieldsAsLoaded.push_back(field);
        }
      }
      entity.m_headerUnderSignature = insideSigned || entity.m_signedInHeader;
    }
    if (end->bodyStart >= data.size()) return true;
    const bool outerSigned = insideSigned;
    insideSigned = outerSigned || entity.m_signedInHeader;
    const bool parsed = parseBody(entity, data.substr(end->bodyStart), depth, inDigest);
    insideSigned = outerSigned;
    if (!parsed) return false;
    // A part signed in its own header keeps its body as it came, as the whole message does once loaded: the
    // writers put it out in place of the parts read here while it stands.
    if (depth > 0 && entity.m_signedInHeader && !outerSigned) entity.keepHeaderSignedBody(asBytes(read), log);
    return true;
  }

  if (verbose) log.logInfo("End-of-header not found.");
  if (data.size() > kMaxHeaderOnly) {
    entity.clear();
    return log.fail("Header larger than 20MB?  This cannot be MIME...");
  }
  if (verbose) log.logInfo("Assuming the entire MIME message is a header with no body.");
  entity.m_header.loadMimeHeaderText(data, clues, log);
  entity.refreshCaches(log);
  return true;
}

bool MimeLoader::parseBody(MimeMessage2& entity, std::string_view body, size_t depth, bool inDigest) {
  if (entity.isMultipart() && !entity.m_contentType.m_boundary.empty()) {
    return parseMultipart(entity, body, depth);
  }
  parseLeaf(entity, body, depth, inDigest);
  return true;
}

bool MimeLoader::parseMultipart(MimeMessage2& entity, std::string_view body, size_t depth) {
  const bool verbose = log.isVerbose();
  std::string boundary = entity.m_contentType.m_boundary;
  std::string dashBoundary = "--" + boundary;
  if (verbose) log.logData("findBoundary", dashBoundary);

  auto first = findDelimiter(body, dashBoundary, 0);
  if (!first && containsSubstring(boundary, "=_alternative")) {
    std::string widened = boundary;
    replaceFirstOccurrence(widened, "=_alternative", "=_alternative ");
    if (auto found = findDelimiter(body, "--" + widened, 0)) {
      entity.m_contentType.m_boundary = boundary = widened;
      dashBoundary = "--" + widened;
      first = found;
    }
  }

  bool foundInAnsi = false;
  if (!first && !is7bit(boundary)) {
    if (verbose) log.logInfo("Still looking for the boundary: Searching using ANSI instead...");
    const DataBuffer ansi = textToBytes(boundary, codepage::kAnsi);
    if (auto found = findDelimiter(body, "--" + std::string{ansi.text()}, 0)) {
      dashBoundary = "--" + std::string{ansi.text()};
      first = found;
      foundInAnsi = true;
    }
  }

  // A close delimiter before any other divides no part from the text around it: that text is the body, as
  // where no delimiter is found, so that a part added later does not take its place. Nothing around it is
  // an empty multipart.
  // It is still a multipart that closed without parts, as a reader of these bytes finds it, though its
  // transfer encoding, undone, may join the delimiter to the text before it (a soft line break).
  bool closedAroundText = false;
  if (first && first->closing &&
      (!isWhitespaceOnly(body.substr(0, first->contentEnd)) || !isWhitespaceOnly(body.substr(first->next)))) {
    first.reset();
    closedAroundText = true;
  }
  if (!first) {
    entity.m_closedAroundText = closedAroundText;
    if (verbose) log.logInfo("No boundary found -- loading the body with all that follows.");
    // Its transfer encoding is undone as a leaf's is, so that the writers put the same bytes back under the
    // label that came, encoded once.
    entity.setMimeBodyByEncoding(asBytes(body),
                                 {entity.m_transferEncoding, entity.m_charset, true, utf8Input}, log);
    // Decoded, its text is read as an 8-bit one is where no charset is named: Latin-1 where it is not UTF-8,
    // the decoded bytes kept for the writers.
    if (entity.m_charset.getCodePage() == codepage::kNone && entity.getReceivedBody().empty()) {
      const DataBuffer decoded = entity.m_body;
      entity.setMimeBody(decoded.view(), entity.m_charset, true, log);
    }
    return true;
  }
  if (verbose) log.logInfo("The boundary string was found, continuing to parse MIME...");

  entity.m_preambleAsRead = body.substr(0, first->contentEnd);
  if (first->closing) {
    entity.m_closedWithoutParts = true;
    entity.m_epilogueAsRead = body.substr(first->next);
  }
  bool signedFirstPart = entity.isMultipartSigned();
  const bool isDigest = equalsIgnoreCase(entity.getContentType(), "multipart/digest");
  bool allLoaded = true;
  for (std::optional<Delimiter> opening = first; opening && !opening->closing;) {
    const size_t start = opening->next;
    opening = findDelimiter(body, dashBoundary, start);
    const std::string_view content = body.substr(start, opening ? opening->contentEnd - start : body.npos);

    auto part = std::make_unique<MimeMessage2>();
    const size_t keptBefore = keptAsRead.size();
    allLoaded = load(*part, content, depth + 1, isDigest) && allLoaded;
    part->m_endsAtDelimiter = !content.empty() && !content.ends_with('\n');
    // A base64 body is written again from its bytes, and these are the line ends that followed its text.
    if (part->m_parts.empty() && equalsIgnoreCase(part->m_transferEncoding, "base64"))
      part->m_lineEndsAtDelimiter = trailingLineEnds(content);
    // Its lines are signed with CR LF line ends, but data and wide text in it are bytes, signed as they came.
    if (signedFirstPart) part->setSignedContent(asBytes(withBodiesAsRead(content, keptBefore)), log);
    signedFirstPart = false;
    entity.m_parts.push_back(std::move(part));
    if (opening && opening->closing) entity.m_epilogueAsRead = body.substr(opening->next);
  }

  if (foundInAnsi) entity.setBoundary(sevenBitBoundary(dashBoundary.substr(2)), log);
  return allLoaded;
}

std::string_view MimeLoader::asRead(std::string_view body) const {
  std::string_view read = body;
  for (auto frame = rewrites.rbegin(); frame != rewrites.rend(); ++frame) {
    if (!within(frame->rewritten, read)) break;
    // A copy made otherwise than by line ends alone leaves the body as the copy gives it.
    const std::optional<std::string_view> before = spanBeforeRewrite(frame->original, frame->rewritten, read);
    if (!before) return body;
    read = *before;
  }
  return read;
}

std::string MimeLoader::withBodiesAsRead(std::string_view content, size_t from) const {
  std::string out;
  size_t at = 0;
  for (size_t i = from; i < keptAsRead.size(); ++i) {
    const Rewrite& kept = keptAsRead[i];
    if (!within(content, kept.rewritten)) continue;
    const auto start = static_cast<size_t>(kept.rewritten.data() - content.data());
    if (start < at) continue;
    out.append(content.substr(at, start - at)).append(kept.original);
    at = start + kept.rewritten.size();
  }
  if (at == 0) return std::string{content};
  out.append(content.substr(at));
  return out;
}

namespace {

// Data in the binary or 8bit encoding that is no text is bytes, not lines; so is text in UTF-16 or UTF-32,
// whether its label or its byte-order mark says so, whose line ends are characters of two or four bytes.
// `body` is the body as given, or as read for an attachment, for its mark.
bool isBinaryData(const MimeMessage2& leaf, std::string_view rawType, bool carries, std::string_view body) {
  if (carries) return false;
  const std::string_view encoding = leaf.getTransferEncoding();
  return holdsDataNotLines(rawType, encoding, body) || holdsWideText(rawType, encoding, body);
}

}  // namespace

bool MimeLoader::carriesBinaryLineEnds(std::string_view message, size_t depth) const {
  // Such data is binary or 8bit, or under 7bit or none holds a NUL or a byte above 0x7F, as wide text does.
  const bool mayHoldData = containsSubstringNoCase(message, "binary") ||
                           containsSubstringNoCase(message, "8bit") || !is7bit(message) ||
                           containsChar(message, '\0');
  if (!mayHoldData || depth >= MimeMessage2::kMaxNesting) return false;
  MimeMessage2 probe;
  LogNull quiet;
  // Only its structure is looked at: no reading of its text in a caller's charset counts here.
  const UnlabelledTextScope structureOnly{codepage::kNone};
  if (!MimeLoader{.utf8Input = utf8Input, .log = quiet, .insideSigned = true}.load(probe, message, depth + 1))
    return false;
  // A message inside it keeps lone line ends only where it holds such data.
  bool found = false;
  const std::function<void(const MimeMessage2&, const MimeMessage2*)> walk = [&](const MimeMessage2& part,
                                                                                 const MimeMessage2* parent) {
    if (found) return;
    if (part.getNumParts() == 0) {
      const std::string rawType{part.header().getMimeFieldUtf8("Content-Type").value_or("")};
      const bool carries =
          isMessageMediaType(part.getContentType()) ||
          (rawType.empty() && parent && equalsIgnoreCase(parent->getContentType(), "multipart/digest"));
      // Text read into UTF-8 keeps the bytes that came beside it, which are what the line ends are looked for
      // in.
      const std::string_view body =
          part.getReceivedBody().empty() ? part.getBodyDb().text() : part.getReceivedBody().text();
      found = (isBinaryData(part, rawType, carries, body) || carries) && hasBareCrOrLf(body);
      return;
    }
    for (size_t i = 0; i < part.getNumParts(); ++i) walk(*part.getPart(i), &part);
  };
  walk(probe, nullptr);
  return found;
}

void MimeLoader::parseLeaf(MimeMessage2& entity, std::string_view body, size_t depth, bool inDigest) {
  const bool verbose = log.isVerbose();
  const std::string rawType{entity.m_header.getMimeFieldUtf8("Content-Type").value_or("")};
  // Data in the binary encoding is bytes, not lines (RFC 2045, section 2.9): a text whose LF line ends were
  // made CR LF to be read leaves its bytes as they came. Text and messages are lines, which go as CR LF, but
  // for a message that holds such data, which keeps the bytes that came.
  if (!rewrites.empty()) {
    const bool carries = isMessageMediaType(entity.getContentType()) || (inDigest && rawType.empty());
    std::optional<std::string_view> read;
    if (isBinaryData(entity, rawType, carries, body)) {
      read = asRead(body);
    } else if (carries) {
      read = asRead(body);
      if (read->size() == body.size() || !carriesBinaryLineEnds(*read, depth)) read.reset();
    }
    if (read && read->size() != body.size()) {
      keptAsRead.push_back({*read, body});
      body = *read;
    }
  }
  _qvCharset& charset = entity.m_charset;
  if (verbose) {
    log.logData("contentType", rawType);
    log.logData("charset", charset.getName());
  }

  const int codePage = charset.getCodePage();
  if (charsetClue.empty() && codePage != codepage::kNone && codePage != codepage::kUtf8 &&
      codePage != codepage::kUsAscii) {
    charsetClue = charset.getName();
    if (verbose) log.logData("charsetClue", charsetClue);
  }

  const int labelledCodePage = charset.getCodePage();
  // XML keeps its charset, which its text is converted from and back to.
  const bool namesText = valueNamesTextOrXml(rawType);
  const bool namesBinary = valueNamesBinary(rawType);
  if (namesBinary && !namesText) {
    if (verbose) log.logInfo("treating body as binary (non-character) data.");
    charset.clear();
  }

  const bool isAttachment = entity.isAttachment();
  if (isAttachment) {
    if (verbose) log.logInfo("treating body as binary data because of attachment status.");
    charset.clear();
  }
  // A body held as its bytes keeps the label it came under: the field is written with it again whatever else
  // of it is set, until a charset is chosen or removed.
  if (charset.getCodePage() == codepage::kNone && labelledCodePage != codepage::kNone &&
      entity.m_contentType.m_unknownCharset.empty())
    entity.m_contentType.m_unknownCharset = CharsetNaming::labelFor(labelledCodePage, {});

  bool isText = false;
  if (!isAttachment) {
    const bool isWide =
        charset.getCodePage() == codepage::kUtf16Le || charset.getCodePage() == codepage::kUtf16Be;
    // Text/plain for want of a type that can be read is read as text/plain is. A message in a digest keeps
    // its bytes, as a message/rfc822 part does.
    if (namesText || (!inDigest && isPlainTextByDefault(lowercaseMediaType(rawType)))) {
      // Under a charset other than UTF-8 a NUL is one more character of that charset: the text is read in it
      // as it is under base64 or quoted-printable, so that its bytes go back under its label.
      const int labelled = charset.getCodePage();
      const bool namesOtherCharset = labelled != codepage::kNone && labelled != codepage::kUtf8;
      isText = isWide || namesOtherCharset || !hasNul(asBytes(body));
    }
  }

  // Only HTML under no label is given the charset that its document names: a label that names a charset not
  // known here stays, over the bytes that came. HTML is the media type, not "text/html" anywhere in the
  // value.
  const bool labelled =
      !trimmed(entity.m_header.getSubFieldUtf8("Content-Type", "charset").value_or("")).empty();
  if (!isAttachment && !labelled && charset.getCodePage() == codepage::kNone &&
      lowercaseMediaType(rawType) == "text/html") {
    if (verbose) log.logInfo("No charset specified.  Trying to get HTML charset via META tag..");
    // The page's bytes as they came, only transfer-decoded: what a browser reads of them is counted in bytes.
    MimeMessage2 probe;
    probe.m_transferEncoding = entity.m_transferEncoding;
    probe.setMimeBodyByEncoding(asBytes(body), {entity.m_transferEncoding, _qvCharset{}, false, utf8Input},
                                log);
    bool declaresWide = false;
    std::string declared = _qvHtmlHelp::getDocumentCharset(probe.m_body.text(), &declaresWide);
    if (declared.empty() && declaresWide &&
        !hasNul(probe.m_body.view().first(std::min<size_t>(1000, probe.m_body.size())))) {
      if (verbose) log.logInfo("Must not really be unicode HTML, no zero bytes found...");
      declared = "windows-1252";
    }
    if (!declared.empty()) {
      if (verbose) log.logData("charsetFromMetaTag", declared);
      entity.setCharset(declared, log);
    }
  }

  _qvCharset decoding = charset;
  if (const int reading = readingCodePage(decoding.getCodePage()); reading != decoding.getCodePage())
    decoding.setByCodePage(reading);
  if (verbose) {
    log.logData("encoding", entity.m_transferEncoding);
    log.logDataLong("entireBodyLen", static_cast<int64_t>(body.size()));
    log.logDataBool("isText", isText);
  }

  const MimeMessage2::BodySource source{entity.m_transferEncoding, decoding, isText, utf8Input};
  // A label that names a charset not known here is no absence of one: the caller's charset does not read it.
  const bool labelledUnknown = labelled && entity.m_charset.getCodePage() == codepage::kNone;
  if (labelledUnknown && UnlabelledTextScope::codePage() != codepage::kNone) {
    const UnlabelledTextScope none{codepage::kNone};
    entity.setMimeBodyByEncoding(asBytes(body), source, log);
  } else {
    entity.setMimeBodyByEncoding(asBytes(body), source, log);
  }
  entity.m_bodyAsLoaded = true;

  if (beginsWithIgnoreCase(trimmedLeft(body), "<x-html>") &&
      !equalsIgnoreCase(entity.getContentType(), "text/html")) {
    entity.setContentType("text/html", true, log);
  }
}

bool MimeMessage2::closesWithoutParts(ByteView written, ByteView decoded, std::string_view boundary,
                                      std::string_view transferEncoding) {
  if (boundary.empty()) return false;
  const std::string dashBoundary = "--" + std::string{boundary};
  const auto closesFirst = [&](ByteView bytes) {
    const std::optional<Delimiter> first = findDelimiter(asText(bytes), dashBoundary, 0);
    return first && first->closing;
  };
  // Under base64 or quoted-printable the bytes written are not the text that they carry: a reader that
  // undoes the encoding finds its delimiters in the decoded body.
  const bool encoded =
      equalsIgnoreCase(transferEncoding, "base64") || equalsIgnoreCase(transferEncoding, "quoted-printable");
  return closesFirst(written) || (encoded && closesFirst(decoded));
}

bool MimeMessage2::signsAsRead() const {
  return isMultipart() && m_parts.empty() && !m_body.empty() &&
         (closedAroundText() || closesWithoutParts(getBodyBytesAsWritten().view(), m_body.view(),
                                                   m_contentType.m_boundary, m_transferEncoding));
}

bool MimeMessage2::loadMimeSb(std::string_view text, LogBase& log, bool utf8Input) {
  const Edit edit;
  const UnlabelledTextScope::Load reading;
  return MimeLoader{.utf8Input = utf8Input, .log = log}.load(*this, text, 0);
}

bool MimeMessage2::loadSignedContent(ByteView content, size_t depth, LogBase& log) {
  const Edit edit;
  const std::string_view text = asText(content);
  const bool loaded = MimeLoader{.utf8Input = false, .log = log}.load(*this, text, depth);
  m_endsAtDelimiter = !text.empty() && !text.ends_with('\n');
  if (m_parts.empty() && equalsIgnoreCase(m_transferEncoding, "base64"))
    m_lineEndsAtDelimiter = trailingLineEnds(text);
  setSignedContent(content, log);
  return loaded;
}

bool mayNestPastLimit(std::string_view message) {
  size_t named = 0;
  for (size_t at = indexOfNoCase(message, "multipart"); at != message.npos;
       at = indexOfNoCase(message, "multipart", at + 9)) {
    if (++named > MimeMessage2::kMaxNesting) return true;
  }
  return false;
}

bool MimeMessage2::loadMimeDb(ByteView bytes, LogBase& log, bool* nestedTooDeep) {
  const Edit edit;
  if (nestedTooDeep) *nestedTooDeep = false;
  const UnlabelledTextScope::Load reading;
  return MimeLoader{.utf8Input = false, .log = log, .nestedTooDeep = nestedTooDeep}.load(*this, asText(bytes),
                                                                                         0);
}

}  // namespace quorvan
