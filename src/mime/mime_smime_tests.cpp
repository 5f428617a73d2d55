// Recognising S/MIME layers (RFC 8551, section 3.2).
#include "core/log_base.h"
#include "core/string_ops.h"
#include "mime/mime_message.h"

namespace quorvan {
namespace {

bool isPkcs7Mime(std::string_view type) {
  return equalsIgnoreCase(type, "application/pkcs7-mime") ||
         equalsIgnoreCase(type, "application/x-pkcs7-mime");
}

// GroupWise sends signed data without an smime-type; its DER starts 30 82 xx xx 02 for a SignedData version.
bool isGroupWiseSignedData(const MimeMessage2& entity) {
  const DataBuffer& body = entity.getBodyDb();
  if (body.size() <= 3 || body[2] != 0x32) return false;
  const auto mailer = entity.header().getMimeFieldUtf8("X-Mailer");
  return mailer && containsSubstringNoCase(*mailer, "GroupWise");
}

}  // namespace

bool MimeMessage2::isSignedData(LogBase& log) const {
  LogContextExitor context{log, "isSignedData", log.isVerbose()};
  if (!isPkcs7Mime(getContentType())) return false;
  if (isGroupWiseSignedData(*this)) return true;
  if (equalsIgnoreCase(m_contentType.m_smimeType, "signed-data")) return true;
  // Where no smime-type tells, the protocol parameter still can: "application/pkcs7-signature"
  // holds the word.
  return containsSubstring(m_contentType.m_protocol, "signature");
}

// Enveloped is what remains once signed data is ruled out, not what a label states: a PKCS #7 type
// without an smime-type counts as enveloped unless the GroupWise test takes it.
bool MimeMessage2::isEnvelopedData() const {
  if (!isPkcs7Mime(getContentType())) return false;
  if (equalsIgnoreCase(m_contentType.m_smimeType, "signed-data")) return false;
  return !isGroupWiseSignedData(*this);
}

// Rules out the protocol parameter as well, the last sign that isSignedData goes by, so for a PKCS
// #7 type exactly one of the two is true.
bool MimeMessage2::isEncrypted() const {
  return isEnvelopedData() && !containsSubstring(m_contentType.m_protocol, "signature");
}

// Looks at this entity before its parts, depth first, and stops at the first match; an entity
// without parts answers for itself alone.
bool MimeMessage2::containsEncryptedParts() const {
  if (isEncrypted()) return true;
  for (const auto& part : m_parts) {
    if (part->containsEncryptedParts()) return true;
  }
  return false;
}

bool MimeMessage2::containsSignedParts(LogBase& log) const {
  // Either form of signature counts: a multipart/signed with its parts in the open, or content
  // wrapped in PKCS #7.
  if (isMultipartSigned() || isSignedData(log)) return true;
  for (const auto& part : m_parts) {
    if (part->containsSignedParts(log)) return true;
  }
  return false;
}

}  // namespace quorvan
