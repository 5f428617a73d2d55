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

// XML has no control characters, and only some characters in a name: what a header holds otherwise is
// changed so that the document stays well formed.
std::string xmlText(std::string_view text) {
  std::string out{text};
  std::erase_if(out, [](char c) { return static_cast<uint8_t>(c) < 0x20 && c != '\t'; });
  return out;
}

std::string xmlName(std::string_view name) {
  std::string out;
  for (const char c : toLowerAscii(name)) {
    if (c == '*') {
      out += "__ASTERISK__";
    } else {
      out += isAlnum(c) || c == '-' || c == '_' || c == '.' ? c : '_';
    }
  }
  if (out.empty() || !isAlpha(out.front())) out.insert(out.begin(), '_');
  return out;
}

}  // namespace

void _qvEmailAddress::addressToXml(TreeNode& parent) const {
  TreeNode& element = parent.appendNewChild("address");
  element.appendNewChild("addr", xmlText(m_address));
  element.appendNewChild("name", xmlText(m_friendlyName));
}

void MimeField::mimeFieldToXml(TreeNode& parent, int codePage, MimeControl control, LogBase& log) const {
  TreeNode& element = parent.appendNewChild(xmlName(m_mfName));

  if (isAmongNames(m_mfName, kMailboxFields)) {
    if (const auto mailbox = _qvEmailAddress::loadSingleEmailAddr(m_value, log)) {
      mailbox->addressToXml(element);
    }
  } else if (isAmongNames(m_mfName, kRecipientFields)) {
    const auto list = _qvEmailAddress::parseEmailAddressList(m_value, log);
    for (const _qvEmailAddress& mailbox : list) mailbox.addressToXml(element);
    if (list.empty()) element.appendNewChild("description", xmlText(m_value));
  } else if (isAmongNames(m_mfName, kParameterFields)) {
    element.setContent(xmlText(mainValueOf(m_value)));
    for (const StringPair& item : parametersOf(m_value))
      element.editAttributes().addAttribute(xmlName(item.key), xmlText(item.value));
  } else {
    element.setContent(xmlText(emitMfEncodedValue(codePage, control, log)));
  }
}

void MimeHeader::mimeHeaderToXml(TreeNode& parent, int codePage, const XmlRecipients& recipients,
                                 LogBase& log) const {
  LogContextExitor context{log, "mimeHeaderToXml", log.isVerbose()};
  TreeNode& header = parent.appendNewChild("header");
  struct List {
    std::string_view tag;
    std::span<const _qvEmailAddress> mailboxes;
    bool written = false;
  };
  List lists[] = {{"to", recipients.to}, {"cc", recipients.cc}, {"bcc", recipients.bcc}};
  const auto writeList = [&](List& list) {
    TreeNode& element = header.appendNewChild(list.tag);
    for (const _qvEmailAddress& mailbox : list.mailboxes) mailbox.addressToXml(element);
    list.written = true;
  };
  for (const MimeField& field : m_fields) {
    List* own = nullptr;
    if (recipients.inPlaceOfFields) {
      for (List& list : lists) {
        if (!list.mailboxes.empty() && equalsIgnoreCase(field.name(), list.tag)) own = &list;
      }
    }
    if (!own) {
      field.mimeFieldToXml(header, codePageOrOwn(codePage), m_control, log);
    } else if (!own->written) {
      writeList(*own);
    }
  }
  for (List& list : lists) {
    const bool follows = recipients.inPlaceOfFields || list.tag == "bcc";
    if (follows && !list.written && !list.mailboxes.empty()) writeList(list);
  }
}

}  // namespace quorvan
