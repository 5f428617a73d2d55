#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ref_counted_object.h"
#include "pki/x509/distinguished_name.h"

namespace quorvan {

class Certificate;
class LogBase;

struct XadesInputs {
  // The signing certificate first, then its issuers.
  std::vector<Ref<Certificate>> chain;
  int64_t unixTime = 0;
  int64_t adjustSeconds = 0;
  bool keepSigningTime = false;
  bool localTime = false;
  bool milliseconds = false;
  bool serialHex = false;
  bool serialLower = false;
  // Distinguished names from the last RDN to the first.
  bool dnReversed = true;
  DnStyle dnStyle = DnStyle::Default;
};

// Fills in the SigningTime, and the CertDigest and IssuerSerial (or IssuerSerialV2) of each Cert of
// SigningCertificate (or SigningCertificateV2), in an object's QualifyingProperties. Elements that are
// missing are passed over, and content that is not XML stays as it is.
// The compact form of an XML text through the document model: no white space between elements, no comments,
// and a declaration only when asked for. Nothing for a text that is not well-formed, and for one that the
// model would change beyond its layout: text mixed with elements, or comments and processing instructions
// inside elements.
std::optional<std::string> compactXml(std::string_view text, bool declaration);

[[nodiscard]] bool xadesSubstitute(std::string& content, const XadesInputs& inputs, LogBase& log);

}  // namespace quorvan
