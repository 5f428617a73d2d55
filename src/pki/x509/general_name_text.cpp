/*
 * Turns a type name and a text into one DER GeneralName, and a decoded GeneralName back into text.
 * generalNameTypeFromText gives the type that writeGeneralName needs, and writeGeneralName leaves
 * the other name and the directory name to helpers. The way back covers fewer types: other,
 * directory and EDI party names can be written, but generalNameToText gives an empty string for
 * them.
 */
#include "pki/x509/general_name_text.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "pki/asn1/der_writer.h"
#include "pki/asn1/oid.h"
#include "pki/x509/distinguished_name.h"
#include "platform/ip_text.h"

namespace quorvan {
namespace {

using Type = GeneralName::Type;

// DNS names need no row, since the lookup falls back to that type.
constexpr std::pair<std::string_view, Type> typeNames[] = {
    {"othername", Type::Other},       {"rfc822name", Type::Email},
    {"x400address", Type::X400},      {"directoryname", Type::Directory},
    {"edipartyname", Type::EdiParty}, {"uniformresourceindicator", Type::Uri},
    {"ipaddress", Type::IpAddress},   {"registeredid", Type::RegisteredId},
};

constexpr size_t ipv4Size = 4;

AsnTag tagOf(Type type) {
  return Tag::context(static_cast<uint32_t>(type));
}

// Only the first ';' separates, so the text may hold more of them. "1.2.3;UTF8:abc" and
// "1.2.3;abc" both give the OID 1.2.3 and, inside a nested [0], the UTF8String "abc".
bool writeOtherName(DerWriter& der, std::string_view text, LogBase& log) {
  constexpr std::string_view typePrefix = "UTF8:";
  const size_t separator = text.find(';');
  if (separator == std::string_view::npos || !Oid::fromDottedString(text.substr(0, separator))) {
    return log.fail("An otherName must be written as OID;text.", "value", text);
  }

  std::string_view value = text.substr(separator + 1);
  if (beginsWithIgnoreCase(value, typePrefix)) value.remove_prefix(typePrefix.size());
  der.constructed(tagOf(Type::Other), [&] {
    der.oid(text.substr(0, separator)).context(0, [&] { der.text(Tag::Utf8String, value); });
  });
  return true;
}

bool writeDirectoryName(DerWriter& der, std::string_view text, LogBase& log) {
  const auto name = DistinguishedName::parseText(text);
  if (!name) return log.fail("A directoryName must be a distinguished name.", "value", text);
  // A Name is a CHOICE, which cannot be tagged implicitly, so the context tag wraps the whole
  // encoded name instead of replacing its outer tag.
  der.constructed(tagOf(Type::Directory), [&] { der.raw(name->toDer()); });
  return true;
}

}  // namespace

Type generalNameTypeFromText(std::string_view name) {
  const auto* known = std::ranges::find_if(
      typeNames, [&](const auto& row) { return equalsIgnoreCase(row.first, trimmed(name)); });
  return known == std::end(typeNames) ? Type::Dns : known->second;
}

bool writeGeneralName(DerWriter& der, Type type, std::string_view text, LogBase& log) {
  switch (type) {
    case Type::Other: return writeOtherName(der, text, log);
    case Type::Directory: return writeDirectoryName(der, text, log);
    case Type::X400: return log.fail("An x400Address cannot be made from text.");
    case Type::EdiParty:
      return der.constructed(tagOf(type), [&] { der.context(1, [&] { der.text(Tag::Utf8String, text); }); })
          .ok();
    case Type::RegisteredId:
      // Here the context tag takes the place of the usual OID tag, with no inner item.
      return der.oid(text, tagOf(type)).ok() || log.fail("A registeredID must be an OID.", "value", text);
    case Type::IpAddress: {
      const auto address = platform::parseIpText(text);
      if (address.size() != ipv4Size) return log.fail("Invalid IPv4 SAN address", "IPAddress", text);
      return der.primitive(tagOf(type), address).ok();
    }
    default: return der.primitive(tagOf(type), asBytes(text)).ok();
  }
}

std::string generalNameToText(const GeneralName& name) {
  switch (name.type) {
    case Type::Email:
    case Type::Dns:
    case Type::Uri: return decodeNameText(name.value);
    case Type::IpAddress: return platform::formatIpText(name.value);
    // An OID that cannot be decoded gives the same empty text as a type without a text form.
    case Type::RegisteredId: return Oid::toDottedString(name.value).value_or("");
    default: return {};
  }
}

}  // namespace quorvan
