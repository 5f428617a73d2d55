// The XML form of an e-mail, and the transfer encodings chosen before it is written.
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "docmodel/xml/tree_node.h"
#include "docmodel/xml/xml_writer.h"
#include "mime/email2.h"
#include "mime/mime_message.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

bool Email2::getEmailXml(TreeNode& node, LogBase& log) const {
  LogContextExitor context{log, "getEmailXml", log.isVerbose()};
  m_header.mimeHeaderToXml(node, messageCodePage(), m_bcc, log);
  TreeNode& body = node.appendNewChild("body");
  for (const auto& part : m_parts) {
    part->getEmailXml(body.appendNewChild("subpart").appendNewChild("mime_message"), log);
  }
  if (m_body.empty()) return true;

  // The same body rule as a MIME tree's XML form, so that either reader takes the other's.
  MimeMessage2 carrier;
  carrier.setTransferEncoding(m_transferEncoding, log);
  carrier.setBodyBytes(m_body.view());
  bool addedBase64 = false;
  const std::string text = carrier.getBodyEncodedForXml(addedBase64);
  const bool isEncoded = equalsIgnoreCase(m_transferEncoding, "base64") ||
                         equalsIgnoreCase(m_transferEncoding, "quoted-printable");
  if (!isEncoded && !addedBase64) body.setCdata(true);
  if (addedBase64) body.editAttributes().addAttribute("encoding", "base64");
  body.setContent(text);
  return true;
}

std::string Email2::getXml(bool emitDeclaration, LogBase& log) {
  syncRecipientFields(log);
  prepareTransferEncodings(log);
  const TreeNodeRef root = TreeNode::createRoot("mime_message");
  getEmailXml(*root, log);
  return createXml(*root, {.declaration = emitDeclaration});
}

std::unique_ptr<Email2> Email2::createFromXml(const Ref<_qvEmailCommon>& common, std::string_view xml,
                                              LogBase& log) {
  auto mime = MimeMessage2::createFromXml(xml, "mime_message", false, log);
  if (!mime) return nullptr;
  return createFromMimeObject(common, *mime, true, false, log);
}

void Email2::setEncodingForCodePage(int codePage, LogBase& log) {
  const bool isWide = (codePage >= 50220 && codePage <= 54936) || (codePage >= 932 && codePage <= 950);
  setTransferEncoding(codePage == codepage::kUsAscii ? "7bit" : isWide ? "base64" : "quoted-printable", log);
}

void Email2::prepareTransferEncodings(LogBase& log) {
  for (const auto& part : m_parts) part->prepareTransferEncodings(log);
  if (equalsIgnoreCase(m_transferEncoding, "quoted-printable") ||
      equalsIgnoreCase(m_transferEncoding, "base64"))
    return;

  const int codePage = messageCodePage();
  const auto choose = [&] {
    if (codePage == codepage::kNone) {
      setTransferEncoding("quoted-printable", log);
    } else {
      setEncodingForCodePage(codePage, log);
    }
  };
  const std::string& type = contentType();
  if (equalsIgnoreCase(type, "text/html")) {
    if (codePage != codepage::kUsAscii) choose();
  } else if (!type.empty() && !beginsWithIgnoreCase(type, "text/")) {
    if (equalsIgnoreCase(m_transferEncoding, "binary")) setTransferEncoding("base64", log);
  } else if (equalsIgnoreCase(m_transferEncoding, "8bit") || equalsIgnoreCase(m_transferEncoding, "binary")) {
    choose();
  } else if (!is7bit(m_body.text()) && !type.starts_with("multipart")) {
    choose();
  }
}

}  // namespace quorvan
