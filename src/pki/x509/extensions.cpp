/*
 * Decodes the extension list of a certificate or request and the general names inside an
 * alternative-name value, and renders such names as XML. readExtensions and parseGeneralNames walk
 * a SEQUENCE with a nested reader, and GeneralName::read turns each element into a type and a view
 * of its content. Those names can go on to sanToXml, as long as the DER they view is still alive.
 */
#include "pki/x509/extensions.h"

#include "docmodel/xml/xml_writer.h"
#include "pki/asn1/asn_reader.h"
#include "pki/x509/distinguished_name.h"

namespace quorvan {
namespace {

void addOtherName(TreeNode& root, ByteView der) {
  AsnReader in{der};
  const std::string oid = in.oid();
  if (!in.ok()) return;

  TreeNode& name = root.appendNewChild("name", decodeNameText(in.context(0).octets()));
  name.editAttributes().addAttribute("type", "oid");
  name.editAttributes().addAttribute("oid", oid);
}

}  // namespace

std::vector<X509Extension> readExtensions(AsnReader& in) {
  std::vector<X509Extension> extensions;
  for (AsnReader list = in.sequence(); !list.atEnd();) {
    AsnReader fields = list.sequence();
    X509Extension& extension = extensions.emplace_back();
    extension.oid = fields.oid();
    // An absent BOOLEAN means false, its DEFAULT, and the && then leaves the reader in place for
    // the OCTET STRING that follows.
    extension.critical = fields.nextIs(Tag::Boolean) && fields.boolean();
    extension.value = fields.octets();
    fields.expectEnd();
  }
  return extensions;
}

GeneralName GeneralName::read(AsnReader& in) {
  const AsnItem item = in.item();
  const auto type = static_cast<Type>(item.tag.number);
  // These four hold nested items, so their tag is constructed, while the others hold plain bytes.
  // A DNS name thus begins with 0x82 and a directory name with 0xa4.
  const bool isStructure =
      type == Type::Other || type == Type::X400 || type == Type::Directory || type == Type::EdiParty;
  if (item.tag.tagClass != TagClass::ContextSpecific || type > Type::RegisteredId ||
      item.constructed != isStructure) {
    in.fail();
  }
  return {type, item.content};
}

std::optional<std::vector<GeneralName>> parseGeneralNames(ByteView der) {
  AsnReader in{der};
  std::vector<GeneralName> names;
  for (AsnReader list = in.sequence(); !list.atEnd();) names.push_back(GeneralName::read(list));
  if (!in.done()) return std::nullopt;
  return names;
}

std::string sanToXml(const std::vector<GeneralName>& names) {
  using Type = GeneralName::Type;
  const TreeNodeRef root = TreeNode::createRoot("SubjectAltName");
  root->tree().setDocEncoding("utf-8");
  for (const auto& [type, value] : names) {
    switch (type) {
      case Type::Other: addOtherName(*root, value); break;
      case Type::Email: root->appendNewChild("rfc822Name", decodeNameText(value)); break;
      case Type::Dns: root->appendNewChild("dnsName", decodeNameText(value)); break;
      case Type::Uri: root->appendNewChild("uniformResourceIdentifier", decodeNameText(value)); break;
      default: break;
    }
  }
  return createXml(*root);
}

}  // namespace quorvan
