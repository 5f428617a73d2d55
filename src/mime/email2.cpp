#include "mime/email2.h"
#include "pki/x509/system_certs.h"

#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "files/time/date_parser.h"
#include "mime/boundary_gen.h"
#include "mime/mime_message.h"
#include "mime/unwrap_info.h"
#include "text/convert/charset.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

Email2::Email2(const Ref<_qvEmailCommon>& common) : m_common{common} {}

Email2::~Email2() = default;

std::unique_ptr<Email2> Email2::createPart(const Ref<_qvEmailCommon>& common) {
  return std::unique_ptr<Email2>{new Email2{common}};
}

std::unique_ptr<Email2> Email2::createEmail(const Ref<_qvEmailCommon>& common, LogBase& log) {
  auto email = createPart(common);
  email->m_header.appendMimeField("MIME-Version", "1.0", log);
  email->setDate(_qvDateParser::generateCurrentDateRFC822(), log);
  LogNull quiet{log};
  email->generateMessageId(quiet);
  email->setContentTypeParams({.contentType = "text/plain"}, log);
  email->setTransferEncoding("7bit", log);
  email->m_header.appendMimeField("X-Priority", "3 (Normal)", log);
  return email;
}

std::unique_ptr<Email2> Email2::createEmail(LogBase& log) {
  return createEmail(makeRef<_qvEmailCommon>(), log);
}

// A later failure is never undone by a layer that verified, and only layers that were met count.
void Email2::recordUnwrapResults(const UnwrapInfo& info) {
  if (!info.m_layerSeen || !m_common) return;
  _qvEmailCommon& common = *m_common;
  const bool signedBefore = common.m_numSigned > 0;
  const bool encryptedBefore = common.m_numEncrypted > 0;
  if (info.m_numSigned > 0) {
    const bool valid = info.hasValidSignatures();
    common.m_signaturesValid = signedBefore ? common.m_signaturesValid && valid : valid;
  }
  if (info.m_numEnveloped > 0) {
    common.m_decrypted = encryptedBefore ? common.m_decrypted && info.m_decrypted : info.m_decrypted;
  }
  common.m_numSigned += static_cast<int>(info.m_numSigned);
  common.m_numEncrypted += static_cast<int>(info.m_numEnveloped);
  for (const auto& cert : info.m_signerCerts) common.m_signerCerts.push_back(cert);
  for (const auto& cert : info.m_decryptCerts) common.m_encryptedForCerts.push_back(cert);
}

std::unique_ptr<Email2> Email2::clone_v3(bool shareBinaryBodies, LogBase& log) const {
  LogContextExitor context{log, "clone_v3", log.isVerbose()};
  const_cast<Email2*>(this)->syncRecipientFields(log);
  auto common = makeRef<_qvEmailCommon>();
  if (m_common) common->copyFrom(*m_common);
  return clonePart(common, shareBinaryBodies);
}

std::unique_ptr<Email2> Email2::cloneAndReplace(bool shareBinaryBodies,
                                                const std::vector<std::pair<std::string, std::string>>& pairs,
                                                LogBase& log) const {
  LogContextExitor context{log, "cloneAndReplace", log.isVerbose()};
  auto copy = clone_v3(shareBinaryBodies, log);
  if (copy && !copy->replaceStrings(pairs, log)) return nullptr;
  return copy;
}

std::unique_ptr<Email2> Email2::writingCopy(LogBase& log) const {
  const_cast<Email2*>(this)->syncRecipientFields(log);
  auto common = makeRef<_qvEmailCommon>();
  if (m_common) common->copyFrom(*m_common);
  return clonePart(common, true, true);
}

std::unique_ptr<Email2> Email2::clonePart(const Ref<_qvEmailCommon>& common, bool shareBinaryBodies,
                                          bool borrowEveryBody) const {
  auto copy = createPart(common);
  const bool share = borrowEveryBody || (shareBinaryBodies && (contentType().starts_with("image/") ||
                                                               contentType().starts_with("application/pdf")));
  if (share) {
    copy->m_body.borrowData(m_body.view());
  } else {
    copy->m_body = m_body;
  }
  copy->m_header.copyFieldsFrom(m_header);
  copy->m_header.setHeaderCodePage(m_header.getHeaderCodePage());
  copy->m_disposition = m_disposition;
  copy->m_transferEncoding = m_transferEncoding;
  copy->m_contentId = m_contentId;
  copy->m_filename = m_filename;
  copy->m_contentType = m_contentType;
  copy->m_from = m_from;
  copy->m_brokenAddressFields = m_brokenAddressFields;
  copy->m_to = m_to;
  copy->m_cc = m_cc;
  copy->m_bcc = m_bcc;
  copy->m_date = m_date;
  copy->m_dateText = m_dateText;
  copy->m_attachmentCodePage = m_attachmentCodePage;
  copy->m_keepsOwnCharset = m_keepsOwnCharset;
  copy->m_madeFromText = m_madeFromText;
  copy->m_bodyLead = m_bodyLead;
  copy->m_typeAsReceived = m_typeAsReceived;
  copy->m_headerUnderSignature = m_headerUnderSignature;
  copy->m_endsAtDelimiter = m_endsAtDelimiter;
  copy->m_preambleAsRead = m_preambleAsRead;
  copy->m_epilogueAsRead = m_epilogueAsRead;
  copy->m_closedWithoutParts = m_closedWithoutParts;
  copy->m_closedAroundText = m_closedAroundText;
  copy->m_lineEndsAtDelimiter = m_lineEndsAtDelimiter;
  copy->m_signedContent = m_signedContent;
  copy->m_signedTree = m_signedTree;
  if (borrowEveryBody) {
    copy->m_headerSignedBody.borrowData(m_headerSignedBody.view());
  } else {
    copy->m_headerSignedBody = m_headerSignedBody;
  }
  copy->m_headerSignedAsText = m_headerSignedAsText;
  copy->m_headerSignedTree = m_headerSignedTree;
  copy->m_headerSignedFields = m_headerSignedFields;
  copy->m_headerSignedContentFields = m_headerSignedContentFields;
  copy->m_receivedBytes = m_receivedBytes;
  copy->m_receivedCodePage = m_receivedCodePage;
  for (const auto& part : m_parts)
    copy->m_parts.push_back(part->clonePart(common, shareBinaryBodies, borrowEveryBody));
  return copy;
}

std::string Email2::bodyText(WholeText* whole) const {
  // Text kept in its bytes under a label that reads none of their 8-bit bytes (us-ascii, or a charset not
  // known here) reads as the MIME loader reads those bytes: as windows-1252 keeping every byte, or, under a
  // label not known here, as the UTF-8 that they are. Under us-ascii, bytes that went under no transfer
  // encoding are the UTF-8 they are where the loader takes them so. Bytes with a NUL are no text and stay as
  // they are.
  if (m_keepsOwnCharset && m_parts.empty() && isTextByType() &&
      (m_attachmentCodePage == codepage::kUsAscii ||
       (m_attachmentCodePage == codepage::kNone && !labelNotKnownHere().empty())) &&
      !is7bit(m_body.text()) && !containsChar(m_body.text(), '\0')) {
    if (m_attachmentCodePage == codepage::kNone) return textOfUnlabelledBytes(m_body.view());
    const bool encoded = equalsIgnoreCase(m_transferEncoding, "quoted-printable") ||
                         equalsIgnoreCase(m_transferEncoding, "base64");
    if (!encoded && readsAsUtf8Text(m_body.view(), codepage::kLatin1)) return std::string{m_body.text()};
    DataBuffer out;
    LogNull quiet;
    EncodingConvert{keepingEveryByte()}.EncConvert(codepage::kLatin1, codepage::kUtf8, m_body.view(), out,
                                                   quiet);
    return std::string{out.text()};
  }
  const bool isOwn =
      m_keepsOwnCharset && m_attachmentCodePage != codepage::kNone && m_attachmentCodePage != codepage::kUtf8;
  // Latin-1 and windows-1252 read every byte, as the MIME loader reads them.
  if (isOwn && readsKeepingEveryByte(m_attachmentCodePage)) {
    DataBuffer out;
    LogNull quiet;
    EncodingConvert{keepingEveryByte()}.EncConvert(m_attachmentCodePage, codepage::kUtf8, m_body.view(), out,
                                                   quiet);
    return std::string{out.text()};
  }
  if (!whole) return isOwn ? bytesToText(m_body.view(), m_attachmentCodePage) : std::string{m_body.text()};

  if (!isOwn && isUtf8Text(m_body.text())) return std::string{m_body.text()};
  // A multipart whose boundary divides none of its body holds the bytes that came, read as they were loaded.
  const bool undivided = !isOwn && m_parts.empty() && m_receivedCodePage != codepage::kNone && isMultipart();
  const int codePage = isOwn ? m_attachmentCodePage : undivided ? m_receivedCodePage : codepage::kUtf8;
  std::optional<std::string> text = wholeBytesToText(m_body.view(), codePage, whole->log);
  if (text) return std::move(*text);
  if (std::optional<std::string> shown =
          whole->shown ? bytesToShownText(m_body.view(), codePage) : std::nullopt) {
    whole->log.logInfo("What the charset lacks in the body reads as U+FFFD.");
    return std::move(*shown);
  }
  whole->log.logError("A body is not all text in its charset.");
  if (whole->isWhole) whole->codePage = codePage;
  whole->isWhole = false;
  return {};
}

// A body that is about to be edited as text: an attachment's own charset becomes UTF-8, which its label then
// names. False, with the body as it was, when its bytes are not all text in that charset.
bool Email2::holdBodyAsUtf8(LogBase& log) {
  if (!m_keepsOwnCharset || m_attachmentCodePage == codepage::kNone ||
      m_attachmentCodePage == codepage::kUtf8)
    return true;
  WholeText whole{log};
  std::string text = bodyText(&whole);
  if (!whole.isWhole) return false;
  m_body = DataBuffer{asBytes(text)};
  setAttachmentCodePage(codepage::kUtf8, log);
  return true;
}

void Email2::readHeldUsAsciiAsText(LogBase& log) {
  // Bytes with a NUL are no text, and stay as they are.
  if (!m_keepsOwnCharset || !m_parts.empty() || m_attachmentCodePage != codepage::kUsAscii ||
      !isTextByType() || is7bit(m_body.text()) || containsChar(m_body.text(), '\0') ||
      isEmailAttachment(false, log))
    return;
  // Bytes that are UTF-8 are the text that they hold, which no reading in the code page of another label
  // gives.
  DataBuffer text =
      conformsTo(codepage::kUtf8, m_body.view()) ? std::move(m_body) : DataBuffer{asBytes(bodyText())};
  setBodyText(std::move(text));
  m_attachmentCodePage = codepage::kNone;
}

void Email2::readUnnamedBytesAsText(LogBase& log) {
  // The bytes of any other part are read in their label's charset, or kept as they came. A part whose field
  // names no readable type is text/plain, and its bytes are text as typed text/plain's are.
  if (!m_parts.empty() || !isTextByType()) return;
  const ByteView bytes = m_keepsOwnCharset ? m_body.view() : m_receivedBytes.view();
  // Bytes with a NUL are no text, and stay as they are.
  if (is7bit(asText(bytes)) || containsChar(asText(bytes), '\0') || !conformsTo(codepage::kUtf8, bytes))
    return;
  if (m_keepsOwnCharset
          ? m_attachmentCodePage == codepage::kUsAscii
          : (m_receivedCodePage != codepage::kLatin1 && m_receivedCodePage != codepage::kAnsi) ||
                !bodyIsAsItCame(log))
    return;
  const std::optional<std::string> label = m_header.getSubFieldUtf8("Content-Type", "charset");
  if (!label ||
      !(_qvCharset::labelNamesNoCharset(*label) ||
        _qvCharset{trimmed(*label)}.getCodePage() == codepage::kUsAscii) ||
      isEmailAttachment(false, log))
    return;
  if (m_keepsOwnCharset) {
    // Bytes kept as they came under that label become the text that they hold.
    setBodyText(std::move(m_body));
    m_attachmentCodePage = codepage::kNone;
    return;
  }
  // The text that needed no reading, as a part that came in UTF-8 is held: its bytes while nothing
  // replaces it.
  m_body = m_receivedBytes;
  m_receivedCodePage = codepage::kUtf8;
}

void Email2::readHeldUntypedAsText(LogBase& log) {
  // Only a label that names no charset (blank, all comment) is made again: under one that names a charset,
  // or under none, the bytes go as they came with the field that came. Bytes with a NUL are no text, and stay
  // as they are.
  const std::optional<std::string> label = m_header.getSubFieldUtf8("Content-Type", "charset");
  if (!m_typeAsReceived || !m_keepsOwnCharset || !m_parts.empty() || !isTextByType() || !label ||
      !_qvCharset::labelNamesNoCharset(*label) || containsChar(m_body.text(), '\0') ||
      isEmailAttachment(false, log))
    return;
  const int codePage = m_attachmentCodePage == codepage::kUsAscii ? codepage::kNone : m_attachmentCodePage;
  std::string text;
  int readIn = codePage;
  if (codePage == codepage::kNone) {
    text = textOfUnlabelledBytes(m_body.view());
    readIn = utf8TextOf(m_body.view()) ? codepage::kUtf8 : codepage::kLatin1;
  } else {
    LogNull quiet{log};
    std::optional<std::string> read = wholeBytesToText(m_body.view(), codePage, quiet);
    if (!read) return;
    text = std::move(*read);
  }
  // The bytes that came stay beside their reading, as a typed part's do, for a label that reads them so.
  m_receivedBytes = std::move(m_body);
  m_receivedCodePage = readIn;
  setBodyText(DataBuffer{asBytes(text)});
  m_attachmentCodePage = codepage::kNone;
}

void Email2::readHeldUsAsciiAsTextAtAnyDepth(LogBase& log) {
  const std::vector<Email2*> related = getRelatedItems();
  const auto walk = [&](const auto& self, Email2& part) -> void {
    if (std::ranges::find(related, &part) == related.end()) {
      part.readHeldUsAsciiAsText(log);
      part.readHeldUntypedAsText(log);
      part.readUnnamedBytesAsText(log);
    }
    for (const auto& child : part.m_parts) self(self, *child);
  };
  walk(walk, *this);
}

int Email2::declaredCodePage() const {
  const std::string label = m_header.getSubFieldUtf8("Content-Type", "charset").value_or("");
  _qvCharset named;
  return !label.empty() && named.setByName(label) ? named.getCodePage() : codepage::kNone;
}

bool Email2::holdsOwnBody() const {
  return isMultipart() && m_parts.empty() && !m_body.empty();
}

bool Email2::ownBodyReadsAsText(LogBase& log) const {
  if (!holdsOwnBody()) return true;
  const int codePage =
      MimeMessage2::ownBodyCodePage(declaredCodePage(), m_contentType.m_unknownCharset, m_body.view());
  // A label that names no charset known here reads as the part under it reads.
  if (codePage == codepage::kNone && m_contentType.m_unknownCharset.empty()) return false;
  // Read as the part that it would become reads.
  auto probe = createPart(m_common);
  probe->m_contentType.m_mediaType = "text/plain";
  probe->m_contentType.m_unknownCharset = m_contentType.m_unknownCharset;
  probe->m_body = m_body;
  probe->m_transferEncoding = m_transferEncoding;
  probe->keepOwnCharset(codePage, log);
  WholeText whole{log};
  (void)probe->bodyText(&whole);
  return whole.isWhole;
}

bool Email2::replaceOwnText(std::string_view text, LogBase& log) {
  if (!m_keepsOwnCharset) return false;
  // Under a label not known here the text goes in bytes that read back as it, as the bytes that came were
  // read, and the label stays.
  if (m_attachmentCodePage == codepage::kNone) {
    if (labelNotKnownHere().empty()) return false;
    const bool asUtf8 = utf8TextOf(m_body.view()).has_value();
    std::optional<DataBuffer> bytes =
        asUtf8 ? std::optional<DataBuffer>{asBytes(text)} : wholeTextToBytes(text, codepage::kAnsi, log);
    if (!bytes || textOfUnlabelledBytes(bytes->view()) != text) return false;
    m_body = std::move(*bytes);
    return true;
  }
  // The text goes in the byte order that the mark it began with names.
  int codePage = m_attachmentCodePage;
  const int otherOrder = codepage::withOtherByteOrder(codePage);
  if (otherOrder != codePage && m_body.text().starts_with(codepage::byteOrderMark(otherOrder)) &&
      !m_body.text().starts_with(codepage::byteOrderMark(codePage)))
    codePage = otherOrder;
  std::optional<DataBuffer> bytes = codePage == codepage::kUtf8 ? std::optional<DataBuffer>{asBytes(text)}
                                                                : wholeTextToBytes(text, codePage, log);
  if (!bytes) return false;
  // The byte order mark that the bytes began with stays before them: the mark of the code page in the order
  // chosen above, which is the whole of it (a UTF-32 mark is no UTF-16 one).
  const std::string_view mark = codepage::byteOrderMark(codePage);
  if (!mark.empty() && m_body.text().starts_with(mark) && !bytes->text().starts_with(mark)) {
    DataBuffer marked{asBytes(mark)};
    marked.append(bytes->view());
    bytes = std::move(marked);
  }
  rewriteText(codePage, std::move(*bytes), m_bodyLead, log);
  return true;
}

// A multipart loaded without parts (no boundary, or none that divides its body) holds its body as it came: it
// becomes the first part, as text under the charset that the shared rule gives it, in its bytes and in the
// transfer encoding that they came in, so that the parts that now go beside it do not take its place.
bool Email2::bodyBecomesFirstPart(LogBase& log) {
  if (!isMultipart() || !m_parts.empty() || m_body.empty()) return false;
  auto first = createPart(m_common);
  // As a loaded part's: format=flowed would change how its lines are read.
  first->m_contentType.m_mediaType = "text/plain";
  first->m_contentType.m_formatFlowed = false;
  first->m_contentType.m_formatAsReceived = true;
  first->m_contentType.m_unknownCharset = m_contentType.m_unknownCharset;
  first->m_body.swapWith(m_body);
  m_body.clear();
  m_receivedBytes.clear();
  m_keepsOwnCharset = false;
  first->keepOwnCharset(
      MimeMessage2::ownBodyCodePage(declaredCodePage(), m_contentType.m_unknownCharset, first->m_body.view()),
      log);
  first->setTransferEncoding(m_transferEncoding, log);
  // No other encoding may carry parts (RFC 2046, section 5.1); a body that came in base64 or
  // quoted-printable is in it now, and goes as 7-bit lines.
  if (equalsIgnoreCase(m_transferEncoding, "base64") ||
      equalsIgnoreCase(m_transferEncoding, "quoted-printable"))
    setTransferEncoding("7bit", log);
  m_parts.push_back(std::move(first));
  return true;
}

bool Email2::delimitsParts(LogBase& log) {
  if (!isMultipart()) return true;
  // A boundary that divides none of the body leaves it a body of its own too. A line of that body that
  // begins with the boundary would end it early for a reader: the parts then go between fresh delimiters.
  const bool became = bodyBecomesFirstPart(log);
  if (!m_contentType.m_boundary.empty()) {
    const Email2* own = became ? m_parts.front().get() : nullptr;
    if (!own || !MimeMessage2::mayHoldDelimiter(own->m_body.view(), m_contentType.m_boundary,
                                                own->m_transferEncoding))
      return true;
    log.logInfo("The body holds a line that begins with the boundary, and a fresh one is made.");
  }
  const auto boundary = BoundaryGen::generateBoundary();
  if (!boundary) return log.fail("There is no randomness for a boundary.");
  // The field keeps what it holds, and takes the boundary beside it.
  const std::string field{m_header.getMimeFieldUtf8("Content-Type").value_or(contentType())};
  if (!m_header.replaceMimeField("Content-Type", withParameter(field, "boundary", "\"" + *boundary + "\""),
                                 {}, log))
    return false;
  m_typeAsReceived = false;
  m_contentType.m_boundary = *boundary;
  return true;
}

// Without a boundary, the writers refuse the part that holds it.
void Email2::addPart(std::unique_ptr<Email2> part, LogBase& log) {
  if (!part) return;
  (void)delimitsParts(log);
  m_parts.push_back(std::move(part));
}

void Email2::insertPart(size_t index, std::unique_ptr<Email2> part, LogBase& log) {
  if (!part) return;
  (void)delimitsParts(log);
  m_parts.insert(m_parts.begin() + static_cast<ptrdiff_t>(std::min(index, m_parts.size())), std::move(part));
}

std::unique_ptr<Email2> Email2::detachPart(size_t index) {
  if (index >= m_parts.size()) return nullptr;
  auto part = std::move(m_parts[index]);
  m_parts.erase(m_parts.begin() + static_cast<ptrdiff_t>(index));
  return part;
}

std::unique_ptr<Email2> Email2::replacePart(size_t index, std::unique_ptr<Email2> part) {
  if (index >= m_parts.size() || !part) return part;
  std::swap(m_parts[index], part);
  return part;
}

}  // namespace quorvan
