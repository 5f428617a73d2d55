#pragma once

#include "pki/x509/ocsp_response.h"

namespace quorvan {

// An OCSP request (RFC 6960), and the check that a reply answers it.
struct OcspQuery {
  struct CertId {
    std::string hashOid;
    DataBuffer issuerNameHash;
    DataBuffer issuerKeyHash;
    DataBuffer serialNumber;
  };

  // With a new nonce.
  static std::optional<OcspQuery> about(const Certificate& cert, const Certificate& issuer, LogBase& log);
  static std::optional<OcspQuery> fromJson(const ClsJsonObject& description, LogBase& log);

  DataBuffer toDer() const;

  // The status of the first certificate, from a current reply that the issuer or its delegate has signed.
  std::optional<OcspResponse::CertStatus> verifyReply(ByteView der, const Certificate& issuer,
                                                      LogBase& log) const;

  std::vector<CertId> certs;
  DataBuffer nonce;  // the whole value of the extension
};

}  // namespace quorvan
