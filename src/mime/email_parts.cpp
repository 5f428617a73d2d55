// Telling the parts of an e-mail apart: attachments, enclosures and bodies.
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/wildcard.h"
#include "mime/email2.h"

namespace quorvan {
namespace {

constexpr int kMaxEnclosureDepth = 3;

bool decide(bool verdict, std::string_view reason, LogBase& log) {
  if (log.isVerbose()) log.logData("attachmentReason", reason);
  return verdict;
}

}  // namespace

bool Email2::isEmailAttachment(bool underMixed, LogBase& log) const {
  LogContextExitor context{log, "isEmailAttachment", log.isVerbose()};
  const std::string& type = contentType();
  const bool isAttachmentDisposition = equalsIgnoreCase(m_disposition, "attachment");

  if (isMultipart()) return decide(false, "No (multipart enclosure)", log);
  if (equalsIgnoreCase(type, "message/rfc822")) {
    const bool isMht = isAttachmentDisposition && toLowerAscii(m_filename).ends_with(".mht");
    return decide(isMht, isMht ? "Yes (MHT)" : "No (message/rfc822)", log);
  }
  if (containsSubstringNoCase(type, "pkcs7-signature")) {
    return decide(
        isAttachmentDisposition,
        isAttachmentDisposition ? "Yes (pkcs7-signature AND disposition=attachment)" : "No (pkcs7-signature)",
        log);
  }
  if (isAttachmentDisposition) return decide(true, "Yes (disposition=attachment)", log);
  if (type.starts_with("application/")) return decide(true, "Yes (content-type=application)", log);

  if (equalsIgnoreCase(m_disposition, "inline")) {
    if (!m_filename.empty()) return decide(true, "Yes, inline AND has filename", log);
    const bool isMedia =
        type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/");
    if (underMixed && isMedia)
      return decide(true, "Yes, under multipart-mixed AND image/application/audio/video", log);
    if (type.starts_with("image/") && containsSubstring(type, "-tiff"))
      return decide(true, "Yes, image/*-tiff", log);
    return decide(false, "No, inline AND no filename", log);
  }

  const auto contentClass = m_header.getMimeFieldUtf8("Content-Class");
  if (underMixed && type == "text/plain" && contentClass &&
      wildcardMatch(*contentClass, "*content-classes:message*", Case::Sensitive)) {
    return decide(true, "Yes, because of Content-Class header.", log);
  }
  const std::string& name = m_contentType.m_name;
  if (!name.empty() && equalsIgnoreCase(m_transferEncoding, "base64")) {
    return decide(true, "Yes, has name attribute and base64 encoding.", log);
  }
  if (endsWithIgnoreCase(name, ".pem") || endsWithIgnoreCase(name, ".pmi") ||
      endsWithIgnoreCase(name, ".gtr")) {
    return decide(true, "Yes, special name file suffixes: pem, pmi, gtr", log);
  }
  return decide(false, "No, attachment is not indicated.", log);
}

bool Email2::isStrictAttachment(LogBase& log) const {
  const std::string& type = contentType();
  if (isMultipart() || equalsIgnoreCase(type, "message/rfc822")) return false;
  if (!type.starts_with("application/")) {
    const bool strict = equalsIgnoreCase(m_disposition, "attachment");
    if (!strict && log.isVerbose())
      log.logInfo("Not strict attachment because 'attachment' keyword not found in disposition.");
    return strict;
  }
  const std::string& name = m_contentType.m_name;
  if (containsChar(name, '?') && containsChar(name, '&')) {
    if (log.isVerbose()) log.logInfo("Not strict attachment because of special chars in name attribute.");
    return false;
  }
  return true;
}

bool Email2::isMixedEnclosure() const {
  return equalsIgnoreCase(contentType(), "multipart/mixed") ||
         equalsIgnoreCase(contentType(), "multipart/x-mixed-replace");
}

bool Email2::isEnclosureOf(Enclosure kind) const {
  switch (kind) {
    case Enclosure::Mixed: return isMixedEnclosure();
    case Enclosure::Alternative: return equalsIgnoreCase(contentType(), "multipart/alternative");
    case Enclosure::Related: return equalsIgnoreCase(contentType(), "multipart/related");
  }
  return false;
}

Email2* Email2::findEnclosureAt(Enclosure kind, int depth) {
  if (isEnclosureOf(kind)) return this;
  if (depth > kMaxEnclosureDepth) return nullptr;
  for (const auto& part : m_parts) {
    if (part->isEnclosureOf(kind)) return part.get();
  }
  for (const auto& part : m_parts) {
    if (part->m_parts.empty()) continue;
    if (Email2* found = part->findEnclosureAt(kind, depth + 1)) return found;
  }
  return nullptr;
}

Email2* Email2::findEnclosureWithParent(Enclosure kind, int depth, _qvParentEmailPtr& out) {
  if (isEnclosureOf(kind)) {
    out.depth = depth;
    return this;
  }
  if (depth > kMaxEnclosureDepth) return nullptr;
  for (size_t i = 0; i < m_parts.size(); ++i) {
    if (!m_parts[i]->isEnclosureOf(kind)) continue;
    out = {.parent = this, .index = static_cast<int>(i), .depth = depth + 1};
    return m_parts[i].get();
  }
  for (const auto& part : m_parts) {
    if (part->m_parts.empty()) continue;
    if (Email2* found = part->findEnclosureWithParent(kind, depth + 1, out)) return found;
  }
  return nullptr;
}

Email2* Email2::findEnclosure(Enclosure kind) {
  if (isEnclosureOf(kind)) return this;
  for (const auto& part : m_parts) {
    if (part->isEnclosureOf(kind)) return part.get();
  }
  for (const auto& part : m_parts) {
    if (part->m_parts.empty()) continue;
    if (Email2* found = part->findEnclosureAt(kind, 1)) return found;
  }
  return nullptr;
}

void Email2::collectAttachments(bool underMixed, std::vector<Email2*>& out, LogBase& log) {
  if (isEmailAttachment(underMixed, log) && !isMultipart()) {
    out.push_back(this);
    return;
  }
  const bool mixed = isMixedEnclosure();
  const bool related = !mixed && isEnclosureOf(Enclosure::Related);
  bool sawAlternative = false;
  bool sawRelated = false;
  for (const auto& sub : m_parts) {
    Email2& part = *sub;
    const bool isLeaf = !part.isMultipart() && !equalsIgnoreCase(part.contentType(), "message/rfc822");
    if (mixed && (sawAlternative || sawRelated) && isLeaf) {
      out.push_back(&part);
      continue;
    }
    sawAlternative = sawAlternative || part.isEnclosureOf(Enclosure::Alternative);
    sawRelated = sawRelated || part.isEnclosureOf(Enclosure::Related);
    if (mixed && part.isEmailAttachment(true, log)) {
      out.push_back(&part);
    } else if (related && part.isStrictAttachment(log)) {
      out.push_back(&part);
    } else if (!part.m_parts.empty()) {
      part.collectAttachments(part.isMixedEnclosure(), out, log);
    }
  }
}

std::vector<Email2*> Email2::getAttachments(LogBase& log) {
  std::vector<Email2*> attachments;
  collectAttachments(isMixedEnclosure(), attachments, log);
  return attachments;
}

Email2* Email2::findBodyPart(std::string_view type) {
  if (m_parts.empty()) return isBodyOfType(*this, type) ? this : nullptr;
  LogNull quiet;
  for (const auto& part : m_parts) {
    if (part->m_parts.empty()) {
      if (isBodyOfType(*part, type) && !part->isEmailAttachment(isMixedEnclosure(), quiet)) return part.get();
    } else if (Email2* found = part->findBodyPart(type)) {
      return found;
    }
  }
  return nullptr;
}

}  // namespace quorvan
