// Delivery status and disposition notifications of the script's `Email`: making them from a message, and
// reading the status part of one that arrived (RFC 3462, RFC 3464, RFC 8098).
#include "basics/cls_string_array.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "docmodel/xml/tree_node.h"
#include "docmodel/xml/xml_document_reader.h"
#include "docmodel/xml/xml_parser.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "mime/field_syntax.h"
#include "mime/mime_message.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// One "Tag: content" line for each child of the root, in document order, a fold unfolded. Null, after a log
// line, for a text that is not well-formed XML, or whose content holds a line break that would begin a field
// of its own: read as the e-mail XML form is, its entities expanded and none fetched.
std::optional<std::string> statusFieldsFromXml(std::string_view xml, LogBase& log) {
  std::string lines;
  if (isWhitespaceOnly(xml)) return lines;
  if (!checkXmlTextAsBytes(xml, log)) return std::nullopt;
  std::string expanded;
  if (!readWellFormedXml(xml, expanded, log)) return log.fail("The status XML is not well-formed.");
  const TreeNodeRef root = parseXml(expanded.empty() ? xml : std::string_view{expanded});
  for (size_t i = 0; i < root->getNumChildren(); ++i) {
    const TreeNode* child = root->getChild(i);
    std::string tag = child->getTag();
    std::string content = child->getContent();
    if (startsField(trimmedRight(content)))
      return log.fail("A status field of the XML holds a line break, which would begin a field of its own.",
                      "field", tag);
    removeAnyOf(tag, "\r\n");
    removeAnyOf(content, "\r\n");
    lines += tag + ": " + content + "\r\n";
  }
  return lines;
}

}  // namespace

Ref<ClsEmail> ClsEmail::createReport(std::string_view reportType, std::string_view statusType,
                                     const XString& explanation, const XString& statusXml, bool headerOnly,
                                     LogBase& log) {
  if (!m_email) return log.fail("No internal email object");
  MimeMessage2 report;
  if (!report.newMultipartReport(reportType, log)) return nullptr;

  auto text = std::make_unique<MimeMessage2>();
  text->setContentType("text/plain", true, log);
  if (!text->setBodyFromPlainText(explanation.view(), log)) return nullptr;
  report.addPart(std::move(text));

  auto status = std::make_unique<MimeMessage2>();
  status->setContentType(statusType, true, log);
  const std::optional<std::string> fields = statusFieldsFromXml(statusXml.view(), log);
  if (!fields) return nullptr;
  status->setBody(*fields);
  report.addPart(std::move(status));

  std::optional<std::string> written = m_email->writtenMime(log);
  // The writer fails where an address would be written cut or the message cannot be written whole, and says
  // which.
  if (!written) return nullptr;
  std::string original = std::move(*written);
  auto enclosed = std::make_unique<MimeMessage2>();
  if (headerOnly) {
    const size_t end = original.find("\r\n\r\n");
    if (end != std::string::npos) original.resize(end);
    enclosed->setContentType("text/rfc822-headers", true, log);
    enclosed->setBody(original);
  } else {
    enclosed->newMessageRfc822(original, log);
  }
  report.addPart(std::move(enclosed));
  Ref<ClsEmail> made = createFromMimeObject(report, m_certs, log);
  if (made && !headerOnly && securedWhenSent()) {
    // A notice that carries the whole message is sent as that message asks to be, signed or encrypted with
    // its certificates and choices, as a reply or a forward is: never its text in the clear.
    const _qvEmailCommon& own = *m_email->common();
    _qvEmailCommon& notice = *made->m_email->common();
    notice.m_sendSigned = own.m_sendSigned;
    notice.m_sendEncrypted = own.m_sendEncrypted;
    notice.m_signingCert = own.m_signingCert;
    notice.m_encryptCerts = own.m_encryptCerts;
    copySecuringChoicesTo(*made);
  }
  return made;
}

Ref<ClsEmail> ClsEmail::CreateDsn(const XString& explanation, const XString& statusFieldsXml,
                                  bool headerOnly) {
  MethodFrame call{*this, "CreateDsn"};
  return call.finish(createReport("delivery-status", "message/delivery-status", explanation, statusFieldsXml,
                                  headerOnly, call.log()));
}

Ref<ClsEmail> ClsEmail::CreateMdn(const XString& explanation, const XString& statusFieldsXml,
                                  bool headerOnly) {
  MethodFrame call{*this, "CreateMdn"};
  return call.finish(createReport("disposition-notification", "message/disposition-notification", explanation,
                                  statusFieldsXml, headerOnly, call.log()));
}

std::optional<XString> ClsEmail::GetDeliveryStatusInfo(const XString& fieldName) {
  MethodFrame call{*this, "GetDeliveryStatusInfo"};
  if (!m_email) return call.fail("No internal email object");
  auto value = m_email->getDeliveryStatusField(fieldName, call.log());
  if (!value) return call.fail();
  return call.finish(std::optional<XString>{std::move(*value)});
}

// The array comes back empty, and not null, when the message has no status part.
Ref<ClsStringArray> ClsEmail::GetDsnFinalRecipients() {
  MethodFrame call{*this, "GetDsnFinalRecipients"};
  if (!m_email) return call.fail("No internal email object");
  Ref<ClsStringArray> list = makeRef<ClsStringArray>();
  if (const auto recipients = m_email->getDsnFinalRecipients(call.log())) {
    for (const std::string& recipient : *recipients) list->appendUtf8(recipient);
  }
  return call.finish(list);
}

bool ClsEmail::IsMultipartReport() {
  return m_email && equalsIgnoreCase(m_email->contentType(), "multipart/report");
}

}  // namespace quorvan
