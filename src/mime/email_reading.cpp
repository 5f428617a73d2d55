// What an e-mail carries, as a reader asks for it: bodies, file names, attached messages and reports.
#include <deque>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "docmodel/html/content_type_table.h"
#include "mime/content_type.h"
#include "mime/email2.h"
#include "mime/field_syntax.h"
#include "mime/mime_message.h"
#include "text/codecs/content_coding.h"
#include "text/convert/charset.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

bool isNonBodyPart(const Email2& part) {
  const std::string& type = part.contentType();
  if (part.isMultipart()) return false;
  const bool isAttachment = equalsIgnoreCase(part.disposition(), "attachment");
  if (equalsIgnoreCase(type, "message/rfc822"))
    return isAttachment && toLowerAscii(part.filename()).ends_with(".mht");
  if (isAttachment) return true;
  const std::string& name = part.contentTypeParams().m_name;
  if (!name.empty() && equalsIgnoreCase(part.transferEncoding(), "base64")) return true;
  return endsWithIgnoreCase(name, ".pem") || type == "application/edifact" || type == "application/smil";
}

bool isReportPart(const Email2& part) {
  const std::string& type = part.contentType();
  return !equalsIgnoreCase(type, "message/rfc822") &&
         (beginsWithIgnoreCase(type, "message/") || beginsWithIgnoreCase(type, "text/rfc822-headers"));
}

bool isMixedOrReport(const Email2& part) {
  return equalsIgnoreCase(part.contentType(), "multipart/mixed") ||
         equalsIgnoreCase(part.contentType(), "multipart/report");
}

}  // namespace

bool isBodyOfType(const Email2& part, std::string_view type) {
  return equalsIgnoreCase(part.typeAsRead(), type);
}

bool isOfOneBodyType(const Email2& a, const Email2& b) {
  return equalsIgnoreCase(a.contentType(), b.contentType()) ||
         (isBodyOfType(a, "text/plain") && isBodyOfType(b, "text/plain"));
}

Email2::MainBody Email2::mainBodyPart() const {
  const Email2* part = this;
  for (int guard = 0; guard < 1000; ++guard) {
    while (part->isMultipart() && !part->m_parts.empty()) {
      const Email2* first = part->m_parts[0].get();
      if (isNonBodyPart(*first) && part->m_parts.size() > 1 && !isNonBodyPart(*part->m_parts[1]))
        first = part->m_parts[1].get();
      part = first;
    }
    if (part->m_parts.empty()) break;
    const auto leaf = std::ranges::find_if(
        part->m_parts, [](const auto& p) { return p->m_parts.empty() && !isNonBodyPart(*p); });
    if (leaf != part->m_parts.end()) return {leaf->get(), true};
    part = part->m_parts[0].get();
  }
  return {part, false};
}

void Email2::getBodyData(DataBuffer& out, WholeText* whole) const {
  const auto [part, leafOfList] = mainBodyPart();
  if (!leafOfList) {
    const std::string_view type = part->typeAsRead();
    if (type.starts_with("application") || type.starts_with("image") || type.starts_with("video") ||
        type.starts_with("audio")) {
      out.clear();
      return;
    }
  }
  out.append(
      (part->m_keepsOwnCharset || whole ? DataBuffer{asBytes(part->bodyText(whole))} : part->m_body).view());
}

const Email2* Email2::findTypedBodyPart(std::string_view type) const {
  const Email2* part = this;
  while (!part->isEnclosureOf(Enclosure::Alternative) && part->isMultipart()) {
    if (part->m_parts.empty()) return nullptr;
    part = part->m_parts[0].get();
  }
  if (part->isEnclosureOf(Enclosure::Alternative)) {
    for (const auto& alternative : part->m_parts) {
      if (isBodyOfType(*alternative, type) && !isNonBodyPart(*alternative)) return alternative.get();
      if (alternative->isEnclosureOf(Enclosure::Related) ||
          alternative->isEnclosureOf(Enclosure::Alternative)) {
        if (const Email2* found = alternative->findTypedBodyPart(type)) return found;
      }
    }
    return nullptr;
  }
  return isBodyOfType(*part, type) ? part : nullptr;
}

bool Email2::getPlainTextBody(std::string& out) const {
  if (equalsIgnoreCase(contentType(), "multipart/report") && !m_parts.empty()) {
    DataBuffer body;
    m_parts[0]->getBodyData(body);
    out += body.text();
    return true;
  }
  const Email2* part = findTypedBodyPart("text/plain");
  if (!part) return false;
  out += part->bodyText();
  return true;
}

bool Email2::getHtmlBody(std::string& out) const {
  const Email2* part = findTypedBodyPart("text/html");
  if (!part) return false;
  out += part->bodyText();
  return true;
}

std::string Email2::unnamedFileName(std::string_view contentType) {
  const std::string_view extension = extensionOfContentType(contentType);
  return "attachedFile." + std::string{extension.empty() ? "dat" : extension};
}

std::string Email2::getAttachmentFilename(LogBase& log, bool* fromLocation) const {
  // The file name is held decoded, once; the others are decoded here.
  std::string name = m_filename;
  if (name.empty()) name = m_contentType.m_name;
  if (fromLocation) *fromLocation = false;
  if (name.empty()) {
    const std::string location{m_header.getMimeFieldUtf8("content-location").value_or("")};
    if (containsChar(location, '.')) name = location;
    if (fromLocation) *fromLocation = !name.empty();
  }
  if (name.empty()) name = unnamedFileName(contentType());
  if (m_filename.empty() && hasEncodedWordMarker(name)) name = ContentCoding::QB_DecodeToUtf8(name, log);
  if (containsSubstring(name, "\x1B$B") || containsSubstring(name, "\x1B(B"))
    name = bytesToText(asBytes(name), 50222);
  return name;
}

namespace {

void addAlternative(Email2* part, std::vector<Email2*>& out) {
  const bool present =
      std::ranges::any_of(out, [&](const Email2* p) { return p == part || isOfOneBodyType(*p, *part); });
  if (!present) out.push_back(part);
}

// A leaf whose field names no type that can be read is text/plain, one of the texts.
bool isTextLeaf(const Email2& part) {
  return readsAsText(part.typeAsRead()) && !isNonBodyPart(part) && part.getNumParts() == 0;
}

}  // namespace

void Email2::collectAlternatives(const Email2& root, std::vector<Email2*>& out, size_t depth) {
  if (depth > MimeMessage2::kMaxNesting) return;
  if (this == &root && contentType().empty() && m_disposition.empty()) {
    addAlternative(this, out);
    return;
  }
  if (equalsIgnoreCase(contentType(), "multipart/mixed")) {
    for (const Enclosure kind : {Enclosure::Related, Enclosure::Alternative}) {
      for (const auto& part : m_parts) {
        if (part->isEnclosureOf(kind)) part->collectAlternatives(root, out, depth + 1);
      }
    }
    for (const auto& part : m_parts) {
      if (equalsIgnoreCase(part->contentType(), "multipart/mixed"))
        part->collectAlternatives(root, out, depth + 1);
    }
    for (const auto& part : m_parts) {
      if (isTextLeaf(*part)) addAlternative(part.get(), out);
    }
    return;
  }
  if (equalsIgnoreCase(contentType(), "multipart/signed")) {
    for (const auto& part : m_parts) {
      if (!containsSubstringNoCase(part->contentType(), "pkcs7")) {
        part->collectAlternatives(root, out, depth + 1);
        return;
      }
    }
    return;
  }
  if (!m_parts.empty()) {
    const bool alternative = isEnclosureOf(Enclosure::Alternative);
    if (!alternative && !isEnclosureOf(Enclosure::Related)) return;
    for (const auto& part : m_parts) {
      if (part->isEnclosureOf(Enclosure::Alternative) || part->isEnclosureOf(Enclosure::Related)) {
        part->collectAlternatives(root, out, depth + 1);
      } else if (!part->isMultipart() && isTextLeaf(*part)) {
        addAlternative(part.get(), out);
      }
    }
    if (alternative) {
      for (const auto& part : m_parts) {
        if (equalsIgnoreCase(part->contentType(), "multipart/mixed"))
          part->collectAlternatives(root, out, depth + 1);
      }
    }
    return;
  }
  if (!isNonBodyPart(*this) && readsAsText(contentType())) addAlternative(this, out);
}

std::vector<Email2*> Email2::getAlternatives() {
  std::vector<Email2*> alternatives;
  collectAlternatives(*this, alternatives, 0);
  return alternatives;
}

int Email2::getAlternativeIndex(std::string_view type) {
  const std::vector<Email2*> alternatives = getAlternatives();
  for (size_t i = 0; i < alternatives.size(); ++i) {
    if (isBodyOfType(*alternatives[i], type)) return static_cast<int>(i);
  }
  return -1;
}

std::vector<Email2*> Email2::getRelatedItems() {
  Email2* related = findEnclosure(Enclosure::Related);
  std::vector<Email2*> items;
  if (!related) return items;
  for (size_t i = 0; i < related->m_parts.size(); ++i) {
    if (i == 0 && related->m_parts[0]->contentType() == "text/html") continue;
    items.push_back(related->m_parts[i].get());
  }
  return items;
}

// The same numbering as `getRelatedItems`.
void Email2::dropRelatedItem(size_t index) {
  const std::vector<Email2*> items = getRelatedItems();
  if (index < items.size()) removePart(items[index]);
}

void Email2::dropRelatedItems() {
  if (Email2* related = findEnclosure(Enclosure::Related); related && related->m_parts.size() > 1) {
    related->m_parts.resize(1);
  }
}

void Email2::removeAttachedMessages() {
  while (removeAttachedMessage(0)) {
  }
}

void Email2::removeAttachmentPaths(LogBase& log) {
  if (!m_filename.empty() || !m_contentType.m_name.empty()) {
    const std::string name = getAttachmentFilename(log);
    const size_t separator = name.find_last_of("/\\");
    // The name is held decoded, and the setter decodes what it is given.
    setFilename(asGivenAgain(separator == name.npos ? name : name.substr(separator + 1)), log);
  }
  for (const auto& part : m_parts) part->removeAttachmentPaths(log);
}

bool Email2::removePart(const Email2* part) {
  for (auto it = m_parts.begin(); it != m_parts.end(); ++it) {
    if (it->get() == part) {
      m_parts.erase(it);
      return true;
    }
    if ((*it)->removePart(part)) return true;
  }
  return false;
}

void Email2::collectAttachedMessages(std::vector<Email2*>& out) {
  if (equalsIgnoreCase(contentType(), "message/rfc822")) {
    out.push_back(this);
  } else if (isMixedOrReport(*this)) {
    for (const auto& part : m_parts) {
      if (equalsIgnoreCase(part->contentType(), "message/rfc822")) out.push_back(part.get());
    }
  } else {
    for (const auto& part : m_parts) part->collectAttachedMessages(out);
  }
}

std::vector<Email2*> Email2::getAttachedMessageParts() {
  std::vector<Email2*> messages;
  collectAttachedMessages(messages);
  return messages;
}

std::unique_ptr<Email2> Email2::getAttachedMessage(size_t index, LogBase& log) {
  const std::vector<Email2*> messages = getAttachedMessageParts();
  if (index >= messages.size()) return nullptr;
  return createFromMimeText(makeRef<_qvEmailCommon>(), messages[index]->m_body.text(), false, log);
}

bool Email2::removeAttachedMessage(size_t index) {
  const std::vector<Email2*> messages = getAttachedMessageParts();
  return index < messages.size() && messages[index] != this && removePart(messages[index]);
}

void Email2::collectReports(std::vector<Email2*>& out) {
  if (isReportPart(*this)) {
    out.push_back(this);
  } else if (isMixedOrReport(*this)) {
    for (const auto& part : m_parts) {
      if (isReportPart(*part)) out.push_back(part.get());
    }
  } else {
    for (const auto& part : m_parts) part->collectReports(out);
  }
}

std::vector<Email2*> Email2::getReportParts() {
  std::vector<Email2*> reports;
  collectReports(reports);
  return reports;
}

std::optional<std::string> Email2::getReport(size_t index) {
  const std::vector<Email2*> reports = getReportParts();
  if (index >= reports.size()) return std::nullopt;
  return std::string{reports[index]->m_body.text()};
}

// The same numbering as `getAttachments`. An e-mail that is itself its only attachment stays.
bool Email2::removeAttachment(size_t index, LogBase& log) {
  const std::vector<Email2*> attachments = getAttachments(log);
  return index < attachments.size() && attachments[index] != this && removePart(attachments[index]);
}

namespace {

const Email2* findPartOfType(const Email2& part, std::string_view type, size_t depth) {
  if (equalsIgnoreCase(part.contentType(), type)) return &part;
  if (depth > MimeMessage2::kMaxNesting) return nullptr;
  for (size_t i = 0; i < part.getNumParts(); ++i) {
    if (const Email2* found = findPartOfType(*part.getPart(i), type, depth + 1)) return found;
  }
  return nullptr;
}

// The per-message and per-recipient groups of a status report as one header block (RFC 3464, section 2.1).
std::optional<MimeHeader> statusFields(const Email2* status, int passes, LogBase& log) {
  std::string text{status->body().text()};
  if (text.empty()) return log.fail("Delivery-status information is empty");
  for (int pass = 0; pass < passes && replaceAllOccurrences(text, "\r\n\r\n", "\r\n") > 0; ++pass) {
  }
  MimeHeader fields;
  fields.loadMimeHeaderText(text, {}, log);
  return fields;
}

}  // namespace

Email2* Email2::findPartByContentType(std::string_view type) {
  return const_cast<Email2*>(findPartOfType(*this, type, 0));
}

const Email2* Email2::findDeliveryStatusPart() const {
  for (const std::string_view type :
       {"message/delivery-status", "message/disposition-notification", "message/feedback-report"}) {
    if (const Email2* part = findPartOfType(*this, type, 0)) return part;
  }
  return nullptr;
}

std::optional<std::string> Email2::getDeliveryStatusText(LogBase& log) const {
  const Email2* status = findDeliveryStatusPart();
  if (!status) return log.fail("No message/delivery-status MIME part found (3)");
  DataBuffer body;
  status->getBodyData(body);
  if (body.empty()) return log.fail("Delivery-status information is empty");
  return bytesToText(body.view(), codepage::kAnsi);
}

std::optional<std::string> Email2::getDeliveryStatusField(std::string_view name, LogBase& log) {
  const Email2* status = findDeliveryStatusPart();
  if (!status) return log.fail("No message/delivery-status MIME part found (1)");
  const auto fields = statusFields(status, 201, log);
  if (!fields) return std::nullopt;
  const auto value = fields->getMimeFieldUtf8(name);
  if (!value || value->empty()) return std::nullopt;
  return std::string{*value};
}

// The address type "rfc822;" goes whatever its letter case (RFC 3464, section 2.3.2).
std::optional<std::vector<std::string>> Email2::getDsnFinalRecipients(LogBase& log) const {
  const Email2* status = findDeliveryStatusPart();
  if (!status) return log.fail("No message/delivery-status MIME part found (2)");
  const auto fields = statusFields(status, 1, log);
  if (!fields) return std::nullopt;
  std::vector<std::string> recipients;
  for (const MimeField& field : fields->fields()) {
    if (!field.isNamed("final-recipient")) continue;
    std::string_view value = trimmed(field.value());
    if (beginsWithIgnoreCase(value, "rfc822;")) value.remove_prefix(7);
    recipients.emplace_back(trimmed(value));
  }
  return recipients;
}

Email2* Email2::getNthPartOfType(size_t index, std::string_view type, bool inlineOnly,
                                 bool excludeAttachments, size_t& count, LogBase& log) {
  LogContextExitor context{log, "getNthPartOfType"};
  count = 0;
  if (m_parts.empty()) {
    if (index != 0 || !isBodyOfType(*this, type)) return nullptr;
    count = 1;
    return this;
  }
  std::deque<Email2*> queue;
  for (const auto& part : m_parts) queue.push_back(part.get());
  while (!queue.empty()) {
    Email2* part = queue.front();
    queue.pop_front();
    if (!part->m_parts.empty()) {
      for (const auto& sub : part->m_parts) queue.push_back(sub.get());
      continue;
    }
    if (!isBodyOfType(*part, type)) continue;
    if (inlineOnly && !equalsIgnoreCase(part->m_disposition, "inline")) continue;
    if (!inlineOnly && excludeAttachments && equalsIgnoreCase(part->m_disposition, "attachment")) continue;
    if (++count == index + 1) return part;
  }
  return nullptr;
}

}  // namespace quorvan
