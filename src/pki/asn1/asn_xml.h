#pragma once

// ASN.1 as XML, an element for each item: `<sequence><int>05</int><oid>1.2.3.4</oid><null /></sequence>`.
// docs/keys.md lists the vocabulary. The form records no lengths, so it does not always give back the bytes
// that it was made from: never check a signature over what went through it.

#include <optional>
#include <string>

#include "pki/asn1/asn1.h"

namespace quorvan {

class TreeNode;

namespace Der {

struct XmlOptions {
  // Otherwise damage ends the document, and what came before it is kept.
  bool strict = true;

  // Otherwise several outermost items are wrapped in a `sequence`.
  bool firstOnly = false;
};

std::optional<std::string> der_to_xml(ByteView der, XmlOptions options, LogBase& log);

// An element of a name that the form lacks, an `int` with no digits or a `bits` without its count is left out
// of its parent; a value that cannot be read as its element's type fails the whole document.
Asn1::Ptr fromAsnXml(const TreeNode& element, LogBase& log);
std::optional<DataBuffer> xml_to_der(const TreeNode& element, LogBase& log);

}  // namespace Der

// The element names that both directions share.
namespace asnXml {

struct NamedTag {
  std::string_view name;
  AsnTag tag;
};

inline constexpr NamedTag typedElements[] = {
    {"sequence", Tag::Sequence},
    {"set", Tag::Set},
    {"null", Tag::Null},
    {"bool", Tag::Boolean},
    {"int", Tag::Integer},
    {"bits", Tag::BitString},
    {"octets", Tag::OctetString},
    {"oid", Tag::Oid},
    {"relativeOid", Tag::RelativeOid},
    {"utf8", Tag::Utf8String},
    {"printable", Tag::PrintableString},
    {"t61", Tag::T61String},
    {"ia5", Tag::Ia5String},
    {"utctime", Tag::UtcTime},
};

// Whether `utctime` can hold the text: one that does not read as a time is written as a generic element.
bool readsAsUtcTime(std::string_view text);

// For every other item, in the order of TagClass.
inline constexpr std::string_view genericElements[] = {"universal", "application", "contextSpecific",
                                                       "private"};

}  // namespace asnXml
}  // namespace quorvan
