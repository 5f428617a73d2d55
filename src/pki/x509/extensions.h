#pragma once

// The extensions of certificates and requests (RFC 5280, 4.2). All views point into the bytes that were read.

#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace quorvan {

class AsnReader;

struct X509Extension {
  std::string oid;
  bool critical = false;
  ByteView value;
};

// Consumes one Extensions SEQUENCE. Damage fails `in`.
std::vector<X509Extension> readExtensions(AsnReader& in);

struct GeneralName {
  // The numbers are the tags.
  enum class Type : uint32_t { Other, Email, Dns, X400, Directory, EdiParty, Uri, IpAddress, RegisteredId };

  Type type = Type::Other;
  ByteView value;  // The content of the tag: text, an address, or DER.

  static GeneralName read(AsnReader& in);
};

// Nothing if `der` is no GeneralNames.
std::optional<std::vector<GeneralName>> parseGeneralNames(ByteView der);

// A `SubjectAltName` document of the other, e-mail, DNS and URI names.
std::string sanToXml(const std::vector<GeneralName>& names);

struct BasicConstraints {
  bool isCa = false;
  std::optional<uint32_t> maxPathLength;
};

// The bits of the first byte of the key usage.
namespace KeyUsage {
inline constexpr uint8_t digitalSignature = 0x80;
inline constexpr uint8_t nonRepudiation = 0x40;
inline constexpr uint8_t keyEncipherment = 0x20;
inline constexpr uint8_t keyCertSign = 0x04;
}  // namespace KeyUsage

}  // namespace quorvan
