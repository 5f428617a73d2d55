// Writing a part tree as MIME text, and preparing it for that. The bytes are a format: every line end, blank
// line and delimiter line below is as readers expect it (RFC 2046, section 5.1.1).
#include <algorithm>
#include <cstring>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "crypto/hash/hash.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "mime/content_type.h"
#include "mime/email2.h"
#include "mime/field_syntax.h"
#include "mime/header_signed_body.h"
#include "mime/mime_field.h"
#include "mime/mime_message.h"
#include "mime/mime_text.h"
#include "runtime/cls_base.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/url_encode.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

using namespace codepage;

constexpr std::string_view kCrLf = "\r\n";

bool holdsText(std::string_view type) {
  return beginsWithIgnoreCase(type, "text/") || equalsIgnoreCase(type, "application/xml") ||
         equalsIgnoreCase(type, "application/json");
}

// The bytes of a text body in its charset, whole: us-ascii carries ASCII alone, and ISO-8859-1 each of
// U+0080 to U+009F as the byte of its number. Null where the charset lacks a character of the text.
std::optional<DataBuffer> inCodePage(const DataBuffer& utf8, int codePage) {
  if (codePage == kUsAscii) {
    if (!is7bit(utf8.text())) return std::nullopt;
    return utf8;
  }
  DataBuffer bytes;
  if (!appendTextAsBytes(utf8.text(), codePage, bytes)) return std::nullopt;
  return bytes;
}

// The bytes that a received text was read from, in the reading that the loader gave them: us-ascii is read
// as ISO-8859-1, and ISO-8859-1 as windows-1252 reads it.
DataBuffer asItWasRead(const DataBuffer& utf8, int codePage) {
  if (codePage == kUsAscii) codePage = kLatin1;
  return textToBytes(utf8.text(), codePage);
}

// A name that no earlier part and nothing in the directory has: a link is a name taken, wherever it leads.
std::string uniqueName(std::string_view directory, std::string_view name,
                       const std::vector<std::string>& taken) {
  // A path that cannot be looked at (a name too long, a folder that cannot be read) is no better under
  // another number: it is taken as it stands, and the write that follows fails and says why.
  const auto isFree = [&](const std::string& path) {
    LogNull quiet;
    return std::ranges::find(taken, path) == taken.end() &&
           FileSys::checkExistence(path, quiet, platform::Links::Keep) != FileSys::Existence::Exists;
  };
  std::string path = _qvFilePath::joinLocal(directory, name);
  if (isFree(path)) return path;

  const size_t dot = name.rfind('.');
  const std::string_view stem = dot == 0 || dot == name.npos ? name : name.substr(0, dot);
  const std::string_view extension = name.substr(stem.size());
  for (size_t number = 2;; ++number) {
    path = _qvFilePath::joinLocal(directory,
                                  std::string{stem} + '_' + std::to_string(number) + std::string{extension});
    if (isFree(path)) return path;
  }
}

constexpr size_t kLongestBodyLine = 998;

// How a body goes out before its transfer encoding: `bytes` null where it goes as it is held, and `whole`
// false where its charset lacks a character of its text, which no writer may then put out (`bytes` then
// holds what is left of it, for the choices that look at it).
struct BodyForWriting {
  std::optional<DataBuffer> bytes;
  bool whole = true;
  // `Text` where `bytes` are the text converted here, which begin with no mark.
  CharsetNaming::Lead lead = CharsetNaming::Lead::AsTheyAre;
};

// The text body of `entity` in the code page of its charset. A received text that no one has set since, in
// the charset it was read in, goes back in the bytes it was read from, whatever that charset lacks.
BodyForWriting inItsCodePage(const MimeMessage2& entity, int codePage) {
  // Bytes that the label still reads as they were read go back as they came, every byte that the reading
  // kept among them (windows-1252's five undefined bytes, read as the controls of the same numbers).
  if (const DataBuffer* came = entity.receivedBodyUnderLabel()) return {*came};
  if (std::optional<DataBuffer> whole = inCodePage(entity.getBodyDb(), codePage))
    return {std::move(whole), true, CharsetNaming::Lead::Text};
  // The 8-bit bytes that were taken as the UTF-8 they are under the label, whose text the label's charset
  // lacks, go back as they came.
  if (entity.keepsUtf8AsRead()) return {entity.getBodyDb()};
  // Bytes that came under another label are not what this one reads: the text goes whole or not at all.
  return {asItWasRead(entity.getBodyDb(), codePage), false};
}

// A text body that is not UTF-8 is written in the code page of its charset, and one that names no charset,
// read as Latin-1 for want of one, in the bytes that came. Text is what the loader takes for text, a type
// that names it in whatever form, so that what it converted on reading goes back. Text set since goes whole
// in its charset or not at all, whichever setter or order of setters gave the two.
BodyForWriting convertedForWriting(const MimeMessage2& entity) {
  // A multipart whose boundary divides none of its body is read as text for want of parts, though no label
  // says what wrote its lines: while it is still that reading, it goes in the bytes that came.
  if (entity.isMultipart() && entity.getNumParts() == 0) {
    if (entity.getReceivedBody().empty()) return {};
    return {entity.getReceivedBody()};
  }
  const int codePage = entity.getCodePage();
  const std::string& type = entity.getContentType();
  // A part without a Content-Type, or with one that names no type that can be read, is text/plain (RFC 2045,
  // section 5.2), and is read as text: written in the bytes that came, or in its label's charset.
  const bool isText = holdsTextInCharset(type);
  if (!isText || entity.isHeldAsReceived() || codePage == kUtf8) return {};
  if (codePage == kNone) {
    if (entity.getReceivedBody().empty() || entity.receivedInGivenCharset()) return {};
    return {entity.getReceivedBody()};
  }
  return inItsCodePage(entity, codePage);
}

}  // namespace

bool unfitForLines(ByteView bytes) {
  // An empty body may have no memory at all, which memchr must not be given.
  if (bytes.empty()) return false;
  return std::memchr(bytes.data(), '\0', bytes.size()) || holdsOverlongLine(bytes);
}

bool holdsOverlongLine(ByteView bytes) {
  if (bytes.empty()) return false;
  const auto* const end = bytes.data() + bytes.size();
  for (const auto* start = bytes.data(); start != end;) {
    const auto* lineEnd = static_cast<const uint8_t*>(std::memchr(start, '\n', end - start));
    size_t length = (lineEnd ? lineEnd : end) - start;
    if (lineEnd && length > 0 && lineEnd[-1] == '\r') --length;
    if (length > kLongestBodyLine) return true;
    if (!lineEnd) break;
    start = lineEnd + 1;
  }
  return false;
}

bool frameFitsData(std::string_view frame, LogBase& log, bool loneCrFits) {
  std::string_view reason;
  if (frame.find('\0') != std::string_view::npos) {
    reason = "a NUL";
  } else if (holdsOverlongLine(asBytes(frame))) {
    reason = "a line over 998 characters";
  } else if (!loneCrFits) {
    for (size_t at = frame.find('\r'); at != std::string_view::npos; at = frame.find('\r', at + 1)) {
      if (at + 1 == frame.size() || frame[at + 1] != '\n') {
        reason = "a CR alone";
        break;
      }
    }
  }
  if (reason.empty()) return true;
  log.logInfo("A preamble or epilogue holds " + std::string{reason} +
              ", which SMTP DATA cannot carry; it is left out of what is sent.");
  return false;
}

std::string_view transferEncodingWord(std::string_view value) {
  // The token is the first word outside comments (RFC 2045, section 6.1); a ';' ends it too, as it ends
  // the values that some writers give parameters.
  const size_t start = pastCommentsAndBlanks(value);
  const size_t end = std::min(value.find_first_of(" \t\r\n(;", start), value.size());
  return value.substr(start, end - start);
}

std::string transferEncodingToken(std::string_view value) {
  return toLowerAscii(transferEncodingWord(value));
}

bool limitsLineLength(std::string_view type, std::string_view encoding) {
  const std::string token = transferEncodingToken(encoding);
  const bool isLineLimited = token.empty() || token == "7bit" || token == "8bit";
  return isLineLimited && !isMultipartMediaType(lowercaseMediaType(type)) &&
         !beginsWithIgnoreCase(type, "message/");
}

std::optional<DataBuffer> MimeMessage2::bodyBytesForWriting() const {
  return convertedForWriting(*this).bytes;
}

DataBuffer MimeMessage2::getBodyBytesAsWritten() const {
  BodyForWriting written = convertedForWriting(*this);
  return written.bytes ? std::move(*written.bytes) : m_body;
}

std::string_view MimeMessage2::labelOfBodyAsWritten(int codePage) const {
  const BodyForWriting written = convertedForWriting(*this);
  return CharsetNaming::labelFor(codePage, written.bytes ? written.bytes->view() : m_body.view(),
                                 written.lead);
}

bool MimeMessage2::bodyKeepsLabel(std::string_view label, int codePage) const {
  const BodyForWriting written = convertedForWriting(*this);
  return CharsetNaming::keepsLabel(label, codePage, written.bytes ? written.bytes->view() : m_body.view(),
                                   written.lead);
}

std::optional<DataBuffer> MimeMessage2::getBodyBytesAsWritten(LogBase& log) const {
  BodyForWriting written = convertedForWriting(*this);
  if (!written.whole) {
    (void)bodyNotInCharset(log);
    return std::nullopt;
  }
  return written.bytes ? std::move(*written.bytes) : m_body;
}

std::optional<DataBuffer> MimeMessage2::textInCodePage(int codePage, LogBase& log) const {
  BodyForWriting written = inItsCodePage(*this, codePage);
  if (!written.whole) {
    (void)bodyNotInCharset(log);
    return std::nullopt;
  }
  return std::move(written.bytes);
}

bool MimeMessage2::bodyIsInCharset(LogBase& log) const {
  return convertedForWriting(*this).whole || bodyNotInCharset(log);
}

bool MimeMessage2::bodyNotInCharset(LogBase& log) const {
  log.logError("The text of the body holds a character that its charset cannot carry.");
  log.logData("Charset", m_charset.getName());
  return false;
}

bool MimeMessage2::isAsLoaded() const {
  if (!m_bodyAsLoaded) return false;
  const MimeField* encoding = m_header.findMimeField("Content-Transfer-Encoding");
  const MimeField* type = m_header.findMimeField("Content-Type");
  return encoding && encoding->isAsReceived() && (!type || type->isAsReceived());
}

namespace {
thread_local bool writingDataAsBase64 = false;
}  // namespace

DataAsBase64Scope::DataAsBase64Scope(bool active) : m_outer{writingDataAsBase64} {
  writingDataAsBase64 = active;
}
DataAsBase64Scope::~DataAsBase64Scope() {
  writingDataAsBase64 = m_outer;
}
bool DataAsBase64Scope::active() {
  return writingDataAsBase64 || TextResultScope::active();
}

// The lines are counted in the bytes that go out.
std::string_view MimeMessage2::writtenTransferEncoding(bool inDigest) const {
  // A part of a digest without a type is a message, which goes as lines (RFC 2046, sections 5.1.5 and 5.2.1).
  const std::string_view type = inDigest && getContentType().empty() ? std::string_view{"message/rfc822"}
                                                                     : std::string_view{getContentType()};
  // Text in UTF-16 or UTF-32 goes quoted-printable, whatever it came in but base64: its NULs go over no
  // transport as they are, and only a quoted-printable body can end without a line end of bytes.
  if (m_parts.empty() && beginsWithIgnoreCase(type, "text/") && codepage::isWide(getCodePage()) &&
      !equalsIgnoreCase(m_transferEncoding, "base64") &&
      !equalsIgnoreCase(m_transferEncoding, "quoted-printable"))
    return "quoted-printable";
  if (DataAsBase64Scope::active() && m_parts.empty() && !readsAsText(type) && !isMessageMediaType(type) &&
      !isMultipart() && !equalsIgnoreCase(m_transferEncoding, "base64") &&
      !equalsIgnoreCase(m_transferEncoding, "quoted-printable") && !is7bit(m_body.text()))
    return "base64";
  if (!m_parts.empty() || !limitsLineLength(type, m_transferEncoding)) return m_transferEncoding;
  const std::optional<DataBuffer> converted = convertedForWriting(*this).bytes;
  const ByteView bytes = converted ? converted->view() : m_body.view();
  if (unfitForLines(bytes)) return "quoted-printable";
  // 7bit says that no byte is above 127 (RFC 2045, section 2.7): 8-bit bytes under it go as 8bit, in the
  // header as in the body, whichever writer puts them out. A received part that no one has changed goes as
  // it came, label and bytes, so that a signature over it still holds.
  if (equalsIgnoreCase(m_transferEncoding, "7bit") && !is7bit(asText(bytes)) && !isAsLoaded()) return "8bit";
  return m_transferEncoding;
}

bool MimeMessage2::writesReceivedBase64() const {
  return m_parts.empty() && m_lineEndsAtDelimiter && equalsIgnoreCase(writtenTransferEncoding(), "base64");
}

bool MimeMessage2::writesDelimiterLineEnd() const {
  if (writesReceivedBase64()) return true;
  return m_endsAtDelimiter && !m_parts.empty();
}

size_t trailingLineEnds(std::string_view content) {
  size_t count = 0;
  while (content.ends_with('\n')) {
    content.remove_suffix(content.ends_with("\r\n") ? 2 : 1);
    ++count;
  }
  return count;
}

bool writeReceivedBase64(ByteView bytes, size_t lineEnds,
                         const std::function<bool(std::string_view)>& write) {
  // The encoder ends each piece in one line end, and the last in one more where its last line is full: the
  // line ends held back from a piece go out only before the next.
  size_t heldBack = 0;
  const auto lines = [&](std::string_view piece) {
    for (; heldBack > 0; --heldBack) {
      if (!write(kCrLf)) return false;
    }
    while (piece.ends_with(kCrLf)) {
      piece.remove_suffix(kCrLf.size());
      ++heldBack;
    }
    return piece.empty() || write(piece);
  };
  if (!ContentCoding::encodeBase64MimeToOutput(bytes, lines)) return false;
  // After the lines: the part's own line ends and the delimiter's. A part without a body has an empty line
  // after its header as written, which stands for one of those its text ended in.
  size_t count = bytes.empty() ? std::max<size_t>(lineEnds, 1) - 1 : lineEnds + 1;
  for (; count > 0; --count) {
    if (!write(kCrLf)) return false;
  }
  return true;
}

std::string framingAsWritten(std::string_view text, bool beforeDelimiter) {
  if (text.empty()) return {};
  std::string lines = withCrlf(text);
  if (beforeDelimiter) lines += kCrLf;
  return lines;
}

// The rendering of one tree into one output.
class MimeWriter {
public:
  // `keptBodies` false writes the tree alone, never a body kept as it came under a header signature.
  MimeWriter(DataBuffer& out, LogBase& log, bool asText, bool keptBodies = true)
      : m_out{out}, m_log{log}, m_asText{asText}, m_keptBodies{keptBodies} {}

  void entity(const MimeMessage2& entity, bool bodyOnly) {
    const HeaderSignatureOverScope over{entity.m_header};
    if (keptSignedBody(entity, bodyOnly)) return;
    if (!bodyOnly) {
      header(entity);
      if (!entity.m_parts.empty() && entity.m_useMmDescription && entity.m_preambleAsRead.empty()) preamble();
    }
    body(entity);
  }

  // `beforeDelimiter`: the entity is a part, which a delimiter follows.
  void body(const MimeMessage2& entity, bool inDigest = false, bool beforeDelimiter = false) {
    const std::string& boundary = entity.m_contentType.m_boundary;
    if (!entity.m_parts.empty()) framing(entity.m_preambleAsRead, true);
    // A multipart/signed whose body divides into no part has that body as its own, written as every
    // multipart writes one; an empty one is written empty, with no part made up for it.
    if (entity.isMultipartSigned() && !entity.m_parts.empty()) {
      delimiter(boundary);
      // A first part that holds no signed bytes (one made here, or read from a form that did not carry
      // them) is written as a part is, not left out.
      // One changed since its bytes were kept is written as it now stands.
      const MimeMessage2* content = entity.m_parts[0].get();
      if (const auto field = content->signedNulField(m_log)) {
        m_log.logData("field", *field);
        m_log.logError(
            "A header field of the signed content holds a NUL, which no line of a message may "
            "carry; nothing was written.");
        m_written = false;
        return;
      }
      // Signed content holding a NUL goes as it was signed to a text result too, which shows it where it
      // reads as text and is refused where it does not.
      const bool keepsSigned = content->keepsSignedContent(m_log, true);
      if (keepsSigned && (m_asText || TextResultScope::active())) {
        (void)signedContentReadsAsText(content->m_signedContent.text(), false);
      }
      if (!keepsSigned && !content->isEmptyEntity()) {
        part(*content, false);
      } else {
        if (keepsSigned) m_out.append(content->m_signedContent.view());
        m_out.appendStr(kCrLf);
      }
      // One without its signature yet (one made a multipart of a single part) has no second part to
      // delimit, and no empty one is written.
      if (entity.m_parts.size() > 1) {
        delimiter(boundary);
        part(*entity.m_parts[1], false);
      }
      closing(boundary);
      framing(entity.m_epilogueAsRead, false);
      return;
    }
    if (entity.m_parts.empty() && entity.m_body.empty() && entity.m_closedWithoutParts) {
      framing(entity.m_preambleAsRead, true);
      closing(boundary);
      framing(entity.m_epilogueAsRead, false);
      return;
    }
    if (entity.m_parts.empty()) {
      // A message carried as lines puts its header's lines out as they are.
      const std::string_view encoding = entity.writtenTransferEncoding(inDigest);
      const bool asLines =
          !equalsIgnoreCase(encoding, "base64") && !equalsIgnoreCase(encoding, "quoted-printable");
      const bool carries =
          isMessageMediaType(entity.getContentType()) || (inDigest && entity.getContentType().empty());
      if (asLines && carries && !carriedHeadersFit(entity.getBodyDb().view(), m_log)) {
        m_written = false;
        return;
      }
      // A text result shows a carried message's header as the text results show every header.
      if (asLines && carries && TextResultScope::active()) {
        DataBuffer carried;
        if (!entity.getMimeBodyEncodedDb(carried, m_log, inDigest, beforeDelimiter)) m_written = false;
        // Its data and its text in UTF-16 or UTF-32 go as a text result holds them at the top: in base64
        // and quoted-printable, never read as text of some other charset.
        bool tooDeep = false;
        const std::optional<std::string> rewritten =
            is7bit(carried.text()) && !containsChar(carried.text(), '\0')
                ? std::nullopt
                : binaryPartsAsBase64(carried.view(), 0, &tooDeep);
        if (tooDeep) {
          m_log.logError("The attached messages are nested too deep to be written.");
          m_written = false;
          return;
        }
        m_out.appendStr(carriedHeadersAsText(rewritten ? std::string_view{*rewritten} : carried.text()));
        return;
      }
      const size_t start = m_out.size();
      if (!entity.getMimeBodyEncodedDb(m_out, m_log, inDigest, beforeDelimiter)) m_written = false;
      // A text result that holds it as its bytes shows what a signature inside it covers only where a
      // reader of the text gives back the bytes that were signed; it is refused where none would.
      if (asLines && carries && m_asText && m_written) {
        const SignatureShownOtherwise shown =
            carriedSignatureShownOtherwise(ByteView{m_out.data() + start, m_out.size() - start});
        if (shown != SignatureShownOtherwise::None) SignedBodyTextScope::showsSignedOtherwise(shown);
      }
      // Text in UTF-16 or UTF-32 is no lines of bytes: the line end that a transport puts after the last
      // line of a message would read as one more character, so the last line ends in a soft line break
      // (RFC 2045, section 6.7, rule 5). Before a delimiter the line end is the delimiter's.
      if (!beforeDelimiter && m_out.size() > start && equalsIgnoreCase(encoding, "quoted-printable") &&
          codepage::isWide(entity.getCodePage()))
        m_out.appendStr("=");
      return;
    }
    const bool isDigest = equalsIgnoreCase(entity.getContentType(), "multipart/digest");
    for (const auto& sub : entity.m_parts) {
      delimiter(boundary);
      part(*sub, isDigest);
    }
    closing(boundary);
    framing(entity.m_epilogueAsRead, false);
  }

  void preamble() {
    m_out.appendStr(MimeMessage2::kPreamble);
    m_out.appendStr("\r\n\r\n");
  }

private:
  // A header without fields is the empty line alone (RFC 2046, section 5.1.1), as it was read.
  void header(const MimeMessage2& entity, bool inDigest = false, bool asItCame = false) {
    if (!m_written) return;
    const std::optional<std::string> text = entity.getHeaderText(m_log, inDigest, asItCame);
    if (!text) {
      m_written = false;
      return;
    }
    m_out.appendStr(*text);
    m_out.appendStr(text->empty() ? kCrLf : "\r\n\r\n");
  }

  // A signature in the entity's own header covers each byte of its body, which the tree would not give
  // back as they came: the body goes as it was read while it stands, a part's too (a signed message
  // appended as one), under the fields that it came with, and then nothing more is written of it.
  bool keptSignedBody(const MimeMessage2& entity, bool bodyOnly, bool inDigest = false) {
    if (!m_keptBodies || !entity.writesHeaderSignedBody(m_asText || TextResultScope::active(), m_log))
      return false;
    if (!bodyOnly) header(entity, inDigest, true);
    if (!m_written) return true;
    std::string made;
    m_out.appendStr(signedBodyAsWritten(entity.headerOverSignedBody(), entity.m_headerSignedBody.text(),
                                        m_asText || TextResultScope::active(), made));
    return true;
  }

  void part(const MimeMessage2& sub, bool inDigest) {
    const HeaderSignatureOverScope over{sub.m_header};
    // The line end before the next delimiter belongs to the delimiter, not to the kept body.
    if (keptSignedBody(sub, false, inDigest)) {
      m_out.appendStr(kCrLf);
      return;
    }
    header(sub, inDigest);
    body(sub, inDigest, true);
    // An epilogue kept as read ends without the line end that the next delimiter begins with.
    const bool endsInEpilogue = !sub.m_parts.empty() && !sub.m_epilogueAsRead.empty();
    if (endsInEpilogue || !sub.writesDelimiterLineEnd()) m_out.appendStr(kCrLf);
  }

  void delimiter(std::string_view boundary) {
    m_out.appendStr("--");
    m_out.appendStr(boundary);
    m_out.appendStr(kCrLf);
  }

  void framing(std::string_view text, bool beforeDelimiter) {
    if (!text.empty()) m_out.appendStr(framingAsWritten(text, beforeDelimiter));
  }

  void closing(std::string_view boundary) {
    m_out.appendStr("--");
    m_out.appendStr(boundary);
    m_out.appendStr("--\r\n");
  }

public:
  // False once a header was refused; what was written by then is no message.
  bool written() const { return m_written; }

private:
  DataBuffer& m_out;
  LogBase& m_log;
  bool m_asText;
  bool m_keptBodies;
  bool m_written = true;
};

bool MimeMessage2::getMimeTextDb(DataBuffer& out, bool bodyOnly, LogBase& log, bool asText) const {
  LogContextExitor context{log, "getMimeTextDb", log.isVerbose()};
  if (nestedTooDeepToWrite(log)) return false;
  const size_t before = out.size();
  MimeWriter writer{out, log, asText};
  writer.entity(*this, bodyOnly);
  if (writer.written()) return true;
  out.resize(before);
  return false;
}

// The tree is written as the byte writers write it, whatever text result encloses the call.
static Digest writtenTreeDigest(const MimeMessage2& entity, LogBase& log) {
  LogNull quiet{log};
  const TextResultScope asWritten{false};
  const DataAsBase64Scope dataAsItIs{false};
  DataBuffer written;
  if (!entity.getMimeTextDb(written, false, quiet)) return {};
  return sha256(written.view());
}

void MimeMessage2::setSignedContent(ByteView bytes, LogBase& log) {
  const Edit edit;
  m_signedContent = DataBuffer{bytes};
  m_signedTree = writtenTreeDigest(*this, log);
}

std::optional<std::string> MimeMessage2::signedNulField(LogBase& log) const {
  if (m_signedContent.empty()) return std::nullopt;
  std::optional<std::string> field = signedHeaderNulField(m_signedContent.text());
  if (!field || !standsAsSigned(log)) return std::nullopt;
  return field;
}

bool MimeMessage2::standsAsSigned(LogBase& log) const {
  return !m_signedContent.empty() && m_signedTree.matches(writtenTreeDigest(*this, log).view());
}

bool MimeMessage2::keepsSignedContent(LogBase& log, bool nulToo) const {
  return (nulToo || m_signedContent.text().find('\0') == std::string_view::npos) && standsAsSigned(log);
}

std::optional<std::string> MimeMessage2::getMimeTextSb(bool bodyOnly, LogBase& log) const {
  DataBuffer out;
  if (!getMimeTextDb(out, bodyOnly, log)) return std::nullopt;
  return std::string{out.text()};
}

// The body as the tree writes it, outside every text result.
Digest MimeMessage2::writtenBodyDigest(LogBase& log) const {
  LogNull quiet{log};
  if (nestedTooDeepToWrite(quiet)) return {};
  const TextResultScope asWritten{false};
  const DataAsBase64Scope dataAsItIs{false};
  DataBuffer written;
  MimeWriter writer{written, quiet, false, false};
  writer.entity(*this, true);
  if (!writer.written()) return {};
  return sha256(written.view());
}

void MimeMessage2::keepHeaderSignedBody(ByteView loaded, LogBase& log) {
  m_headerSignedStandsAt.store(0, std::memory_order_relaxed);
  m_headerSignedBody.clear();
  m_headerSignedFields.clear();
  m_headerSignedContentFields.reset();
  m_headerSignedTree = {};
  m_headerSignedAsText.forget();
  if (!m_signedInHeader || !signsWholeBody(m_header)) return;
  std::optional<DataBuffer> body = headerSignedBodyOf(loaded, log);
  if (!body) return;
  m_headerSignedBody = std::move(*body);
  m_headerSignedFields = headerSignedBodyFields(m_header);
  const uint64_t edits = editCount();
  m_headerSignedTree = writtenBodyDigest(log);
  if (!m_headerSignedTree.empty()) m_headerSignedStandsAt.store(edits, std::memory_order_relaxed);
}

bool MimeMessage2::writesHeaderSignedBody(bool textResult, LogBase& log) const {
  const bool fieldsStand =
      !m_headerSignedBody.empty() && headerSignedBodyFields(m_header) == m_headerSignedFields;
  return headerSignedBodyStands(
      m_header, m_headerSignedBody, fieldsStand, textResult,
      [&] {
        // The tree is written again only where an edit may have changed it since it last wrote that body; the
        // count is read first, so that an edit during the writing is seen by the next check.
        const uint64_t edits = editCount();
        if (m_headerSignedStandsAt.load(std::memory_order_relaxed) == edits) return true;
        if (!m_headerSignedTree.matches(writtenBodyDigest(log).view())) return false;
        m_headerSignedStandsAt.store(edits, std::memory_order_relaxed);
        return true;
      },
      m_headerSignedAsText, m_headerSignedContentFields ? &*m_headerSignedContentFields : nullptr);
}

bool MimeMessage2::getMimeBodyEncodedDb(DataBuffer& out, LogBase& log, bool inDigest,
                                        bool beforeDelimiter) const {
  LogContextExitor context{log, "getMimeBodyEncodedDb", log.isVerbose()};
  const int codePage = m_charset.getCodePage();
  const std::string& type = getContentType();
  if (log.isVerbose()) {
    log.logDataLong("charsetCodePage", codePage);
    log.logData("contentType", type);
  }

  BodyForWriting written = convertedForWriting(*this);
  if (!written.whole) return bodyNotInCharset(log);
  const std::optional<DataBuffer>& converted = written.bytes;
  if (converted && log.isVerbose()) log.logInfo("Converting text from stored utf-8 to target code page.");
  const ByteView bytes = converted ? converted->view() : m_body.view();

  const auto sink = [&out](std::string_view text) {
    out.appendStr(text);
    return true;
  };
  const std::string_view encoding = writtenTransferEncoding(inDigest);
  if (equalsIgnoreCase(encoding, "base64")) {
    if (log.isVerbose()) log.logInfo("Appending base64 encoded body..");
    if (beforeDelimiter && m_parts.empty() && m_lineEndsAtDelimiter)
      (void)writeReceivedBase64(bytes, *m_lineEndsAtDelimiter, sink);
    else
      (void)ContentCoding::encodeBase64MimeToOutput(bytes, sink);
  } else if (equalsIgnoreCase(encoding, "quoted-printable")) {
    if (log.isVerbose()) log.logInfo("Appending quoted-printable encoded body..");
    (void)ContentCoding::encodeQuotedPrintableToOutput(bytes, sink);
  } else {
    if (log.isVerbose()) log.logInfo("Appending body with no encoding..");
    out.append(bytes);
  }
  return true;
}

void MimeMessage2::getMimeBody8Bit(DataBuffer& out, int codePage, LogBase& log) const {
  if (log.isVerbose()) log.logDataLong("codePage", codePage);
  if (codePage == kNone || codePage == kUtf8 || m_isHeldAsReceived) {
    out.append(m_body.view());
  } else {
    out.append(textToBytes(m_body.text(), codePage).view());
  }
}

std::string MimeMessage2::getBodyBase64(int codePage) const {
  if (codePage == kNone || codePage == kUtf8 || m_isHeldAsReceived)
    return ContentCoding::encodeBase64Mime(m_body.view());
  return ContentCoding::encodeBase64Mime(textToBytes(m_body.text(), codePage).view());
}

std::string MimeMessage2::getBodyQP(int codePage) const {
  if (codePage == kNone || codePage == kUtf8 || m_isHeldAsReceived)
    return ContentCoding::encodeQuotedPrintable(m_body.view());
  return ContentCoding::encodeQuotedPrintable(textToBytes(m_body.text(), codePage).view());
}

void MimeMessage2::prepareBinaryForEmit(LogBase& log) {
  const Edit edit;
  m_emitMarker = EmitMarker::None;
  const std::string& type = getContentType();
  if (beginsWithIgnoreCase(type, "text/") || equalsIgnoreCase(type, "message/rfc822") || holdsText(type))
    return;

  if (!m_parts.empty()) {
    for (const auto& part : m_parts) part->prepareBinaryForEmit(log);
    return;
  }
  if (isMultipart() || m_body.empty() || is7bit(m_body.text())) return;

  if (m_transferEncoding.empty()) {
    setTransferEncoding("base64", log);
    m_emitMarker = EmitMarker::WasEmpty;
  } else if (equalsIgnoreCase(m_transferEncoding, "binary")) {
    setTransferEncoding("base64", log);
    m_emitMarker = EmitMarker::WasBinary;
  }
}

void MimeMessage2::restoreAfterEmit(LogBase& log) {
  const Edit edit;
  if (m_emitMarker == EmitMarker::WasBinary) setTransferEncoding("binary", log);
  if (m_emitMarker == EmitMarker::WasEmpty) setTransferEncoding("", log);
  for (const auto& part : m_parts) part->restoreAfterEmit(log);
}

std::optional<std::string> MimeMessage2::find8bitTextCharset() const {
  const bool is8bit =
      equalsIgnoreCase(m_transferEncoding, "8bit") || equalsIgnoreCase(m_transferEncoding, "binary");
  if (holdsText(getContentType()) && is8bit && m_charset.getCodePage() != kNone && !is7bit(m_body.text())) {
    return std::string{m_charset.getName()};
  }
  for (const auto& part : m_parts) {
    if (auto found = part->find8bitTextCharset()) return found;
  }
  return std::nullopt;
}

void MimeMessage2::convert8Bit(LogBase& log) {
  const Edit edit;
  if (!m_parts.empty()) {
    for (const auto& part : m_parts) part->convert8Bit(log);
    return;
  }

  const bool is8bit =
      equalsIgnoreCase(m_transferEncoding, "8bit") || equalsIgnoreCase(m_transferEncoding, "binary");
  const bool isFile =
      equalsIgnoreCase(m_disposition, "form-data") || equalsIgnoreCase(m_disposition, "attachment");
  if (!is8bit && !(isFile && m_transferEncoding.empty())) return;

  const std::string name = toLowerAscii(m_filename);
  const bool isText = beginsWithIgnoreCase(getContentType(), "text/") || name.ends_with(".txt") ||
                      name.ends_with(".xml") || containsSubstring(name, ".htm") || is7bit(m_body.text());
  setTransferEncoding(isText ? "quoted-printable" : "base64", log);
}

void MimeMessage2::getStructure(int format, size_t indent, std::string& out) const {
  const std::string margin(indent, ' ');
  if (format == 1) {
    std::string name = getContentType();
    replaceChar(name, '/', '-');
    out += margin + "<" + name + (m_parts.empty() ? " />\r\n" : ">\r\n");
    for (const auto& part : m_parts) part->getStructure(format, indent + 4, out);
    if (!m_parts.empty()) out += margin + "</" + name + ">\r\n";
    return;
  }
  out += margin + getContentType() + "\r\n";
  for (const auto& part : m_parts) part->getStructure(format, indent + 4, out);
}

// Names come from the message, so they pass the checked join, and a part never overwrites another.
bool MimeMessage2::extractPartsToFiles(std::vector<std::string>& paths, std::string_view directory,
                                       LogBase& log) const {
  if (!m_parts.empty()) {
    bool all = true;
    for (const auto& part : m_parts) {
      LogContextExitor context{log, "subPart"};
      if (!part->extractPartsToFiles(paths, directory, log)) all = false;
    }
    return all;
  }
  if (m_filename.empty()) return true;

  log.logData("contentType", getContentType());
  if (!m_disposition.empty()) log.logData("disposition", m_disposition);
  log.logData("filename", m_filename);

  const bool isText = beginsWithIgnoreCase(getContentType(), "text/");
  std::string name{_qvFilePath::getFinalPathPart(m_filename)};
  if (name.empty() || name == "." || name == "..") {
    name = "part_" + std::to_string(paths.size() + 1) +
           (isText && m_charset.getCodePage() != kNone ? ".txt" : ".dat");
  }
  const std::optional<std::string> joined = _qvFilePath::checkedJoinFilename(directory, name, log);
  if (!joined) return false;
  const std::string path = uniqueName(directory, _qvFilePath::getLocalName(*joined), paths);
  log.logData("savingFile", path);

  const int codePage = m_charset.getCodePage();
  const bool convert = isText && codePage != kNone && codePage != kUtf8 && !m_isHeldAsReceived;
  // Text under no charset that was read from its bytes goes back in them, as it does under a label.
  const bool readUnlabelled = isText && codePage == kNone && !m_receivedBody.empty();
  const BodyForWriting bytes = convert          ? inItsCodePage(*this, codePage)
                               : readUnlabelled ? BodyForWriting{m_receivedBody}
                                                : BodyForWriting{};
  if (!bytes.whole) return bodyNotInCharset(log);
  if (!FileSys::writeOutsideName(directory, path, bytes.bytes ? bytes.bytes->view() : m_body.view(), log))
    return false;
  paths.push_back(path);
  return true;
}

bool MimeMessage2::urlEncodeBody(std::string_view charsetName, LogBase& log) {
  const Edit edit;
  _qvCharset charset;
  if (!charset.setByName(charsetName)) return log.fail("Not a known charset.", "charset", charsetName);
  if (charset.getCodePage() == kUtf8) {
    setBody(_qvUrlEncode::urlEncodeRfc3986(m_body.text()));
    return true;
  }
  // A body that the charset cannot carry is left as it was.
  const std::optional<DataBuffer> bytes = ClsBase::stringToCharsetBytes(charsetName, m_body.text(), log);
  if (!bytes) return false;
  setBody(_qvUrlEncode::urlEncodeRfc3986(bytes->text()));
  return true;
}

}  // namespace quorvan
