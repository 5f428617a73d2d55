#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ref_counted_object.h"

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
};

// Fills in the SigningTime, and the CertDigest and IssuerSerial (or IssuerSerialV2) of each Cert of
// SigningCertificate (or SigningCertificateV2), in an object's QualifyingProperties. Elements that are
// missing are passed over, and content that is not XML stays as it is.
[[nodiscard]] bool xadesSubstitute(std::string& content, const XadesInputs& inputs, LogBase& log);

}  // namespace quorvan
