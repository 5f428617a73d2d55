/*
 * Gives each message part its id, reads Content-ID values, and empties, copies, merges and moves
 * whole parts, which form a tree through m_parts. clonePart leaves its source untouched and
 * recurses through the tree, while adoptUnwrappedContent and takeFrom strip the sub-parts from
 * their argument. State is carried over field by field, so a new member has to be considered in
 * clear and in each of these transfers. The type tests at the end compare media types without
 * regard to case and change nothing.
 */
#include "mime/mime_message.h"

#include <atomic>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "mime/field_syntax.h"

namespace quorvan {
namespace {

// Shared by every thread that creates a part. It holds the last id given out, so the first part
// gets 1.
std::atomic<uint32_t> lastId = 0;

uint32_t nextId() {
  // The atomic increment gives concurrent callers different values. After 4294967295 the counter
  // wraps to 0, which the loop skips, so 0 is never an id.
  uint32_t id = ++lastId;
  while (id == 0) id = ++lastId;
  return id;
}

std::string_view beforeSemicolon(std::string_view value) {
  // The inner trim strips the ends of the whole value, the outer one the blanks left before the
  // semicolon: " a@b ; x" becomes "a@b".
  return trimmed(getBefore(trimmed(value), ";"));
}

}  // namespace

std::string_view contentIdValue(std::string_view value) {
  value = trimmed(value);
  // Blanks and comments may stand before the '<' (RFC 5322 CFWS).
  const size_t start = pastCommentsAndBlanks(value);
  // Without an opening bracket there is no '>' to look for, so the value is cut at the first
  // semicolon instead.
  if (start >= value.size() || value[start] != '<') return beforeSemicolon(value);
  // The '>' that ends it, past a quoted local part or a domain literal that may hold one.
  char within = '\0';
  bool inDomain = false;
  for (size_t at = start + 1; at < value.size(); ++at) {
    const char c = value[at];
    if (within != '\0' && c == '\\') {
      // The escaped character is skipped, so \" does not end a quoted part. A backslash at the
      // very end just ends the loop.
      ++at;
    } else if (within == '"' ? c == '"' : within == '[' && c == ']') {
      within = '\0';
    } else if (within != '\0') {
      // Inside quotes or a literal, '>' and '@' are ordinary text. In <"a>b"@c> the first '>' is
      // passed over and the whole value is returned.
      continue;
    } else if (c == '"' || (c == '[' && inDomain)) {
      within = c;
    } else if (c == '@') {
      // From here on '[' opens a domain literal. Before the '@' it has no such meaning and must
      // not hide the closing '>'.
      inDomain = true;
    } else if (c == '>') {
      return value.substr(start, at + 1 - start);
    }
  }
  // The '<' was never closed. "<a@b; x" gives "<a@b", so a caller can receive an opening bracket
  // without its partner.
  return beforeSemicolon(value);
}

// Each end is tested separately because contentIdValue may return no brackets or just one. The
// result is a view into the caller's text and must not outlive it.
std::string_view contentIdWithoutBrackets(std::string_view value) {
  std::string_view id = contentIdValue(value);
  if (id.starts_with('<')) id.remove_prefix(1);
  if (id.ends_with('>')) id.remove_suffix(1);
  return id;
}

MimeMessage2::MimeMessage2() : m_id{nextId()} {}

MimeMessage2::~MimeMessage2() = default;

// m_id, m_charset, m_rebuildSuppressed, m_useMmDescription and m_emitMarker keep their values.
void MimeMessage2::clear() {
  // Lives until the method returns and so spans the whole change. takeFrom already holds one when
  // it calls clear, so these objects must be able to nest.
  const Edit edit;
  m_body.clear();
  m_receivedBody.clear();
  m_receivedCodePage = 0;
  m_receivedUnder = 0;
  m_receivedInGivenCharset = false;
  m_utf8ReadUnder = 0;
  m_isHeldAsReceived = false;
  m_bodyAsLoaded = false;
  m_textFromCaller = false;
  m_endsAtDelimiter = false;
  m_lineEndsAtDelimiter.reset();
  m_keepsOwnCharset = false;
  m_charsetChosen = false;
  m_contentType.clear();
  m_disposition.clear();
  m_transferEncoding.clear();
  m_filename.clear();
  m_contentId.clear();
  m_header.clearHeader();
  m_signedContent.clear();
  m_signedTree = {};
  m_signedInHeader = false;
  m_headerUnderSignature = false;
  m_contentFieldsAsLoaded.clear();
  m_headerSignedBody.clear();
  m_headerSignedFields.clear();
  m_headerSignedContentFields.reset();
  m_headerSignedTree = {};
  m_headerSignedAsText.forget();
  m_headerSignedStandsAt.store(0, std::memory_order_relaxed);
  m_preambleAsRead.clear();
  m_epilogueAsRead.clear();
  m_closedWithoutParts = false;
  m_closedAroundText = false;
  m_parts.clear();
}

std::unique_ptr<MimeMessage2> MimeMessage2::clonePart(LogBase& log) const {
  // A part that no writer puts out is not copied: the log names the field or the charset that stops it.
  DataBuffer written;
  // The output is thrown away; only success counts. The trial runs once for the whole tree, as the
  // recursion uses the other overload.
  if (!getMimeTextDb(written, false, log)) return nullptr;
  return clonePart(0, log);
}

std::unique_ptr<MimeMessage2> MimeMessage2::clonePart(size_t depth, LogBase& log) const {
  // Bounds the recursion. The top part has depth 0, so with a limit of 2 depths 0, 1 and 2 are
  // copied and depth 3 fails.
  if (depth > kMaxNesting) {
    log.logError("The part nests too deep to be copied.");
    return nullptr;
  }
  // The constructor draws a fresh id, and m_id is not copied below, so a copy never shares its
  // source's id.
  auto copy = std::make_unique<MimeMessage2>();
  copy->m_charset = m_charset;
  copy->m_charsetChosen = m_charsetChosen;
  copy->m_contentType = m_contentType;
  copy->m_signedContent = m_signedContent;
  copy->m_signedTree = m_signedTree;
  copy->m_signedInHeader = m_signedInHeader;
  copy->m_headerUnderSignature = m_headerUnderSignature;
  copy->m_contentFieldsAsLoaded = m_contentFieldsAsLoaded;
  copy->m_headerSignedBody = m_headerSignedBody;
  copy->m_headerSignedFields = m_headerSignedFields;
  copy->m_headerSignedContentFields = m_headerSignedContentFields;
  copy->m_headerSignedTree = m_headerSignedTree;
  copy->m_headerSignedAsText = m_headerSignedAsText;
  copy->m_preambleAsRead = m_preambleAsRead;
  copy->m_epilogueAsRead = m_epilogueAsRead;
  copy->m_closedWithoutParts = m_closedWithoutParts;
  copy->m_closedAroundText = m_closedAroundText;
  copy->m_rebuildSuppressed = m_rebuildSuppressed;
  copy->m_body = m_body;
  copy->m_receivedBody = m_receivedBody;
  copy->m_receivedCodePage = m_receivedCodePage;
  copy->m_receivedUnder = m_receivedUnder;
  copy->m_receivedInGivenCharset = m_receivedInGivenCharset;
  copy->m_keepsOwnCharset = m_keepsOwnCharset;
  copy->m_isHeldAsReceived = m_isHeldAsReceived;
  copy->m_utf8ReadUnder = m_utf8ReadUnder;
  copy->m_bodyAsLoaded = m_bodyAsLoaded;
  copy->m_textFromCaller = m_textFromCaller;
  copy->m_endsAtDelimiter = m_endsAtDelimiter;
  copy->m_lineEndsAtDelimiter = m_lineEndsAtDelimiter;
  copy->m_header = m_header;
  copy->m_useMmDescription = m_useMmDescription;
  copy->m_emitMarker = m_emitMarker;
  copy->m_disposition = m_disposition;
  copy->m_transferEncoding = m_transferEncoding;
  copy->m_filename = m_filename;
  copy->m_contentId = m_contentId;
  copy->m_parts.reserve(m_parts.size());
  for (const auto& part : m_parts) {
    auto sub = part->clonePart(depth + 1, log);
    // One failed sub-part fails the whole copy; the unique_ptr frees what was built so far.
    if (!sub) return nullptr;
    copy->m_parts.push_back(std::move(sub));
  }
  return copy;
}

void MimeMessage2::adoptUnwrappedContent(MimeMessage2& content, LogBase& log) {
  const Edit edit;
  // With the same object, the loop below would append to the very vector it is walking.
  if (&content == this) return;
  MimeHeader merged{m_header.control()};
  merged.copyFieldsFrom(m_header);
  // These fields describe the outer body, which is being replaced. If content names no transfer
  // encoding, an outer base64 left here would be applied to a body that is not encoded that way.
  for (const std::string_view name : {"Content-Type", "Content-Disposition", "Content-Transfer-Encoding"})
    merged.removeMimeField(name, true);
  merged.replaceFieldsFrom(content.m_header, log);
  // Must be read before m_header is overwritten on the next line.
  merged.setHeaderCodePage(m_header.getHeaderCodePage());
  m_header = std::move(merged);
  m_body = std::move(content.m_body);
  m_receivedBody = std::move(content.m_receivedBody);
  m_receivedCodePage = content.m_receivedCodePage;
  m_receivedUnder = content.m_receivedUnder;
  m_receivedInGivenCharset = content.m_receivedInGivenCharset;
  m_isHeldAsReceived = content.m_isHeldAsReceived;
  m_utf8ReadUnder = content.m_utf8ReadUnder;
  m_bodyAsLoaded = content.m_bodyAsLoaded;
  m_textFromCaller = content.m_textFromCaller;
  m_endsAtDelimiter = content.m_endsAtDelimiter;
  m_lineEndsAtDelimiter = content.m_lineEndsAtDelimiter;
  m_signedContent = std::move(content.m_signedContent);
  m_signedTree = content.m_signedTree;
  m_preambleAsRead = std::move(content.m_preambleAsRead);
  m_epilogueAsRead = std::move(content.m_epilogueAsRead);
  m_closedWithoutParts = content.m_closedWithoutParts;
  m_closedAroundText = content.m_closedAroundText;
  // Sub-parts are appended in order after those already held. The moved pointers leave nulls in
  // content, which the clear below removes.
  for (auto& sub : content.m_parts) m_parts.push_back(std::move(sub));
  content.m_parts.clear();
  m_charset = content.m_charset;
  // Runs last, once the merged header, body and charset are in place, because this method does not
  // itself set m_contentType, m_disposition or m_filename.
  refreshCaches(log);
}

void MimeMessage2::takeFrom(MimeMessage2& other) {
  const Edit edit;
  // Must come before clear, which would wipe the source. For the same reason other must not be a
  // sub-part of this object at any depth: clear would destroy it before it is read.
  if (&other == this) return;
  clear();
  m_contentType = other.m_contentType;
  m_charset = other.m_charset;
  m_charsetChosen = other.m_charsetChosen;
  m_contentId = other.m_contentId;
  m_disposition = other.m_disposition;
  m_transferEncoding = other.m_transferEncoding;
  m_filename = other.m_filename;
  m_header.copyFieldsFrom(other.m_header);
  m_header.setHeaderCodePage(other.m_header.getHeaderCodePage());
  m_body = other.m_body;
  m_receivedBody = other.m_receivedBody;
  m_receivedCodePage = other.m_receivedCodePage;
  m_receivedUnder = other.m_receivedUnder;
  m_receivedInGivenCharset = other.m_receivedInGivenCharset;
  m_isHeldAsReceived = other.m_isHeldAsReceived;
  m_utf8ReadUnder = other.m_utf8ReadUnder;
  m_bodyAsLoaded = other.m_bodyAsLoaded;
  m_textFromCaller = other.m_textFromCaller;
  m_endsAtDelimiter = other.m_endsAtDelimiter;
  m_lineEndsAtDelimiter = other.m_lineEndsAtDelimiter;
  m_signedContent = other.m_signedContent;
  m_signedTree = other.m_signedTree;
  m_signedInHeader = other.m_signedInHeader;
  m_headerUnderSignature = other.m_headerUnderSignature;
  // Up to here values were copied, so other still has its body and header fields. From here
  // several are moved out of it.
  m_contentFieldsAsLoaded = std::move(other.m_contentFieldsAsLoaded);
  m_headerSignedBody = std::move(other.m_headerSignedBody);
  m_headerSignedFields = std::move(other.m_headerSignedFields);
  m_headerSignedContentFields = std::move(other.m_headerSignedContentFields);
  m_headerSignedTree = other.m_headerSignedTree;
  m_headerSignedAsText = other.m_headerSignedAsText;
  m_headerSignedStandsAt.store(0, std::memory_order_relaxed);
  m_preambleAsRead = std::move(other.m_preambleAsRead);
  m_epilogueAsRead = std::move(other.m_epilogueAsRead);
  m_closedWithoutParts = other.m_closedWithoutParts;
  m_closedAroundText = other.m_closedAroundText;
  // Only the pointers change owner. The sub-parts stay where they are in memory, so references to
  // them remain valid.
  m_parts = std::move(other.m_parts);
  other.m_parts.clear();
}

bool MimeMessage2::isAttachment() const {
  // Compares the whole cached value, so it must hold the bare word without parameters.
  return equalsIgnoreCase(m_disposition, "attachment");
}

std::string_view MimeMessage2::typeAsRead() const {
  // A part with sub-parts keeps its stated type, even one that would be read as plain text in a
  // leaf.
  if (m_parts.empty() && isPlainTextByDefault(getContentType())) return "text/plain";
  return getContentType();
}

bool MimeMessage2::isMultipart() const {
  // A bare 'multipart', with or without a boundary, names no type and is one text/plain leaf.
  return isMultipartMediaType(getContentType());
}

bool MimeMessage2::isMultipartMixed() const {
  return equalsIgnoreCase(getContentType(), "multipart/mixed");
}

bool MimeMessage2::isMultipartAlternative() const {
  return equalsIgnoreCase(getContentType(), "multipart/alternative");
}

bool MimeMessage2::isMultipartRelated() const {
  return equalsIgnoreCase(getContentType(), "multipart/related");
}

bool MimeMessage2::isMultipartVoiceMessage() const {
  return equalsIgnoreCase(getContentType(), "multipart/voice-message");
}

bool MimeMessage2::isMultipartSigned() const {
  // OpenPGP signatures use the same media type and are told apart by the protocol parameter. With
  // no protocol given, the part still counts as signed here.
  return equalsIgnoreCase(getContentType(), "multipart/signed") &&
         !equalsIgnoreCase(m_contentType.m_protocol, "application/pgp-signature");
}

bool MimeMessage2::isPkcs7Signature() const {
  // Both the older "x-" name and the registered one are in use for detached signatures.
  // application/pkcs7-mime, which encloses its content, does not match.
  return equalsIgnoreCase(getContentType(), "application/x-pkcs7-signature") ||
         equalsIgnoreCase(getContentType(), "application/pkcs7-signature");
}

}  // namespace quorvan
