// The own body of a MIME part: setting and taking it, and the parts that a new multipart type reads in it.
#include "core/log_base.h"
#include "mime/boundary_gen.h"
#include "mime/field_syntax.h"
#include "mime/mime_message.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

MimeMessage2::BodyAsWritten::BodyAsWritten(MimeMessage2& part, std::string_view type) : m_part{part} {
  m_becomesMultipart = isMultipartMediaType(lowercaseMediaType(type));
  if (!m_becomesMultipart) return;
  m_boundary = BoundaryGen::generateBoundary();
  // A text body that a new type makes a multipart is the parts that its bytes hold, each in the charset
  // that it names: those bytes are the ones that came, not our reading of them in the charset of the part,
  // whatever charset it was given since.
  if (part.m_parts.empty() && !part.m_body.empty()) {
    m_bytes = part.bytesAsTheyCame();
    m_header = part.m_header;
    m_contentType = part.m_contentType;
    m_charset = part.m_charset;
  }
}

bool MimeMessage2::BodyAsWritten::ready(LogBase& log) const {
  if (m_becomesMultipart && !m_boundary) return log.fail("There is no randomness for a boundary.");
  return true;
}

bool MimeMessage2::BodyAsWritten::settle(LogBase& log) {
  if (!m_part.isMultipart()) return true;
  // Parts are delimited by the boundary: a multipart given none, as its field now reads, gets a fresh one.
  // An empty one is none, and is the one replaced: a reader that takes the first would find no parts.
  const std::string field{m_part.m_header.getMimeFieldUtf8("Content-Type").value_or("")};
  _qvCharset ignored;
  _qvContentType written;
  written.parse(field, ignored, log);
  if (written.m_boundary.empty() && m_boundary)
    m_part.m_header.replaceMimeFieldUtf8("Content-Type",
                                         withParameter(field, "boundary", "\"" + *m_boundary + "\""), log);
  // The boundary that the writer puts out is the one that the field names.
  if (written.m_boundary.empty() || m_part.m_contentType.m_boundary != written.m_boundary)
    m_part.readContentType(log);
  if (!m_bytes || m_part.readPartsOfBody(m_bytes->view(), log)) return true;
  m_part.m_header = std::move(*m_header);
  m_part.m_contentType = std::move(m_contentType);
  m_part.m_charset = std::move(m_charset);
  return false;
}

DataBuffer MimeMessage2::bytesAsTheyCame() const {
  // The bytes that a reading converted are kept until the body is set again; a body that was not converted
  // is the bytes that came while the loader's flag stands.
  if (!m_receivedBody.empty()) return m_receivedBody;
  if (m_bodyAsLoaded) return m_body;
  return getBodyBytesAsWritten();
}

bool MimeMessage2::readPartsOfBody(ByteView bytes, LogBase& log) {
  const Edit edit;
  DataBuffer entity{asBytes(
      "Content-Type: " + std::string{m_header.getMimeFieldUtf8("Content-Type").value_or("")} + "\r\n\r\n")};
  entity.append(bytes);
  MimeMessage2 read;
  bool tooDeep = false;
  const bool loaded = read.loadMimeDb(entity.view(), log, &tooDeep);
  // The parts lie below this one, in the tree that holds it: no deeper than a loader reads that tree, whether
  // the loader itself stops at the limit or the part's own level takes them past it.
  if (tooDeep || (loaded && !read.m_parts.empty() && !nestsWithin(read, 0, log))) return false;
  setBodyBytes(bytes);
  if (!loaded) {
    log.logInfo("The body is kept whole, as its bytes, under its new type.");
    return true;
  }
  if (read.m_parts.empty()) return true;
  m_parts = std::move(read.m_parts);
  m_body.clear();
  m_receivedBody.clear();
  partsGoAsLines(log);
  return true;
}

// No other encoding may carry parts (RFC 2046, section 5.1).
void MimeMessage2::partsGoAsLines(LogBase& log) {
  const Edit edit;
  if (!equalsIgnoreCase(m_transferEncoding, "base64") &&
      !equalsIgnoreCase(m_transferEncoding, "quoted-printable"))
    return;
  m_header.removeMimeField("Content-Transfer-Encoding", true);
  refreshCache("Content-Transfer-Encoding", log);
}

int MimeMessage2::ownBodyCodePage(int multipartCodePage, std::string_view unknownLabel, ByteView bytes) {
  if (multipartCodePage != codepage::kNone) return multipartCodePage;
  if (!unknownLabel.empty()) return codepage::kNone;
  if (is7bit(asText(bytes))) return codepage::kUsAscii;
  return conformsTo(codepage::kUtf8, bytes) ? codepage::kUtf8 : codepage::kNone;
}

bool MimeMessage2::mayHoldDelimiter(ByteView bytes, std::string_view boundary,
                                    std::string_view transferEncoding) {
  if (boundary.empty() || equalsIgnoreCase(transferEncoding, "base64")) return false;
  const std::string dashBoundary = "--" + std::string{boundary};
  const std::string_view text = asText(bytes);
  // Quoted-printable lines break where the encoder chooses, so anywhere in the text is a line's start.
  if (equalsIgnoreCase(transferEncoding, "quoted-printable")) return text.find(dashBoundary) != text.npos;
  for (size_t at = text.find(dashBoundary); at != text.npos; at = text.find(dashBoundary, at + 1)) {
    if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r') return true;
  }
  return false;
}

// The part is read from the bytes that came, decoded, under the label that they take; it keeps the transfer
// encoding that they came in, so that it decodes as the multipart's body did.
bool MimeMessage2::bodyBecomesFirstPart(LogBase& log) {
  const Edit edit;
  if (!isMultipart() || !m_parts.empty() || m_body.empty()) return true;
  const int declared = m_charset.getCodePage();
  // Without a label the loader read the bytes as Latin-1 where they are not UTF-8, and kept them as they
  // came.
  const DataBuffer bytes =
      declared == codepage::kNone && !m_receivedBody.empty() ? m_receivedBody : getBodyBytesAsWritten();
  const std::string& unknownLabel = m_contentType.m_unknownCharset;
  const int codePage = ownBodyCodePage(declared, unknownLabel, bytes.view());
  std::string header = "Content-Type: text/plain";
  if (codePage != codepage::kNone)
    header.append("; charset=")
        .append(declared != codepage::kNone ? labelOfBodyAsWritten(declared)
                                            : CharsetNaming::labelFor(codePage, bytes.view()));
  else if (!unknownLabel.empty())
    header.append("; charset=")
        .append(hasTokenSpecials(unknownLabel) ? toQuotedString(unknownLabel) : unknownLabel);
  header += "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
  DataBuffer entity{asBytes(header)};
  entity.append(bytes.view());
  auto first = std::make_unique<MimeMessage2>();
  if (!first->loadMimeDb(entity.view(), log))
    return log.fail("The body of the multipart does not load as a part.");
  first->setTransferEncoding(m_transferEncoding, log);
  // A line of it that begins with the boundary kept from the load would end it early for a reader: the
  // parts then go between fresh delimiters, as those of a new multipart do.
  if (mayHoldDelimiter(bytes.view(), m_contentType.m_boundary, m_transferEncoding)) {
    const auto boundary = BoundaryGen::generateBoundary();
    if (!boundary) return log.fail("There is no randomness for a boundary.");
    log.logInfo("The body holds a line that begins with the boundary, and a fresh one is made.");
    setBoundary(*boundary, log);
  }
  m_parts.push_back(std::move(first));
  m_body.clear();
  m_receivedBody.clear();
  partsGoAsLines(log);
  return true;
}

bool MimeMessage2::delimitsParts(LogBase& log) {
  const Edit edit;
  if (!isMultipart() || !m_contentType.m_boundary.empty()) return true;
  const auto boundary = BoundaryGen::generateBoundary();
  if (!boundary) return log.fail("There is no randomness for a boundary.");
  // The field keeps what it holds, and takes the boundary beside it.
  const std::string field{m_header.getMimeFieldUtf8("Content-Type").value_or(getContentType())};
  m_header.replaceMimeFieldUtf8("Content-Type", withParameter(field, "boundary", "\"" + *boundary + "\""),
                                log);
  readContentType(log);
  return true;
}

bool MimeMessage2::takesBody(LogBase& log) const {
  if (!m_parts.empty())
    return log.fail(
        "The part holds parts, which are written in place of a body of its own; the body was not set.");
  // A multipart with no parts yet: the body would go out before any delimiter, where readers take it for
  // the preamble and find no part. A bare `multipart` names no type that can be read: it is text/plain.
  if (isMultipart()) {
    log.logData("contentType", getContentType());
    return log.fail(
        "The part is a multipart, whose body is the parts it holds; a body of its own would be read as no "
        "part. The body was not set.");
  }
  return true;
}

void MimeMessage2::takeBody(DataBuffer& out) {
  const Edit edit;
  out.clear();
  out.swapWith(m_body);
  m_body.clear();
  m_receivedBody.clear();
  m_receivedInGivenCharset = false;
  m_utf8ReadUnder = 0;
  m_bodyAsLoaded = false;
  m_textFromCaller = false;
}

void MimeMessage2::setBodyFromText(std::string_view text, const _qvCharset& charset) {
  const Edit edit;
  const int codePage = charset.getCodePage();
  if (codePage == codepage::kNone || codePage == codepage::kUtf8) {
    setBody(text);
  } else {
    // The text was read from these bytes, which go back as they came.
    setBody(bytesToText(asBytes(text), codePage));
    m_receivedBody = DataBuffer{asBytes(text)};
    m_receivedCodePage = codePage;
    m_receivedUnder = codePage;
  }
}

bool MimeMessage2::setBodyFromPlainText(std::string_view utf8, LogBase& log) {
  const Edit edit;
  if (!takesType("text/plain", log)) return false;
  setBody(utf8);
  const bool isAscii = is7bit(utf8);
  if (m_charset.getCodePage() != codepage::kNone || isAscii) {
    if (log.isVerbose()) log.logData("existingCharset", m_charset.getName());
    takeMediaType("text/plain");
    rebuildContentTypeField(log);
  } else {
    takeMediaType("text/plain");
    m_charset.setByCodePage(codepage::kUtf8);
    rebuildContentTypeField(log);
  }
  if (m_transferEncoding.empty()) setTransferEncoding(isAscii ? "7bit" : "8bit", log);
  carryEightBitText(utf8, log);
  return true;
}

bool MimeMessage2::newMultipart(std::string_view type, LogBase& log) {
  const Edit edit;
  clear();
  const auto boundary = BoundaryGen::generateBoundary();
  if (!boundary) return log.fail("There is no randomness for a boundary.");
  m_contentType.m_mediaType = type;
  m_contentType.m_boundary = *boundary;
  rebuildContentTypeField(log);
  return true;
}

bool MimeMessage2::newMultipartReport(std::string_view reportType, LogBase& log) {
  const Edit edit;
  if (!newMultipart("multipart/report", log)) return false;
  m_contentType.m_reportType = toLowerAscii(trimmed(reportType));
  rebuildContentTypeField(log);
  return true;
}

bool MimeMessage2::isEmptyMessage() const {
  return m_parts.empty() && trimmed(m_body.text()).empty() && isMessageMediaType(getContentType());
}

void MimeMessage2::newMessageRfc822(std::string_view message, LogBase& log) {
  const Edit edit;
  clear();
  m_contentType.m_mediaType = "message/rfc822";
  rebuildContentTypeField(log);
  // The enclosed message keeps the bytes that its writer gave, as a message/rfc822 part that is read does.
  setMimeBody(asBytes(message), _qvCharset{}, false, log);
}

}  // namespace quorvan
