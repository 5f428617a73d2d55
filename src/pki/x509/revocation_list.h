#pragma once

#include <vector>

#include "pki/x509/x509.h"

namespace quorvan {

// A certificate revocation list (RFC 5280, section 5), as views into its DER.
struct RevocationList {
  ByteView tbs;
  ByteView signatureAlgorithm;
  ByteView signature;
  ByteView issuerDer;
  int64_t thisUpdate = 0;
  int64_t nextUpdate = 0;  // 0 when the list names none.
  std::vector<ByteView> revokedSerials;

  [[nodiscard]] bool parse(ByteView der, LogBase& log);
  // Whether `issuer` names the list's issuer and its key made the signature.
  [[nodiscard]] bool isSignedBy(const QuorvanX509& issuer, LogBase& log) const;
  bool lists(const QuorvanX509& cert) const;
};

}  // namespace quorvan
