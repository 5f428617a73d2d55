// The XML form of a header.
#include "core/log_base.h"
#include "docmodel/xml/tree_node.h"
#include "mime/email_address.h"
#include "mime/field_syntax.h"
#include "mime/mime_header.h"

namespace quorvan {
namespace {

constexpr std::string_view kMailboxFields[] = {"return-path", "qvx-bounce-address", "from", "sender",
                                               "reply-to"};
constexpr std::string_view kRecipientFields[] = {"to", "cc", "bcc", "x-rcpt-to"};
constexpr std::string_view kParameterFields[] = {"content-type", "content-disposition"};

}  // namespace

void _qvEmailAddress::addressToXml(TreeNode& parent) const {
  TreeNode& element = parent.appendNewChild("address");
  element.appendNewChild("addr", m_address);
  element.appendNewChild("name", m_friendlyName);
}

void MimeField::mimeFieldToXml(TreeNode& parent, int codePage, MimeControl control, LogBase& log) const {
  TreeNode& element = parent.appendNewChild(toLowerAscii(m_mfName));

  if (isAmongNames(m_mfName, kMailboxFields)) {
    if (const auto mailbox = _qvEmailAddress::loadSingleEmailAddr(m_value, log)) {
      mailbox->addressToXml(element);
    }
  } else if (isAmongNames(m_mfName, kRecipientFields)) {
    const auto list = _qvEmailAddress::parseEmailAddressList(m_value, log);
    for (const _qvEmailAddress& mailbox : list) mailbox.addressToXml(element);
    if (list.empty()) element.appendNewChild("description", m_value);
  } else if (isAmongNames(m_mfName, kParameterFields)) {
    element.setContent(mainValueOf(m_value));
    for (const StringPair& item : parametersOf(m_value))
      element.editAttributes().addAttribute(item.key, item.value);
  } else {
    element.setContent(emitMfEncodedValue(codePage, control, log));
  }
}

void MimeHeader::mimeHeaderToXml(TreeNode& parent, int codePage, std::span<const _qvEmailAddress> blindCopies,
                                 LogBase& log) const {
  LogContextExitor context{log, "mimeHeaderToXml", log.isVerbose()};
  TreeNode& header = parent.appendNewChild("header");
  for (const MimeField& field : m_fields) {
    field.mimeFieldToXml(header, codePageOrOwn(codePage), m_control, log);
  }
  if (blindCopies.empty()) return;

  TreeNode& bcc = header.appendNewChild("bcc");
  for (const _qvEmailAddress& mailbox : blindCopies) mailbox.addressToXml(bcc);
}

}  // namespace quorvan
