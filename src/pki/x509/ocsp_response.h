#pragma once

#include "pki/x509/certificate.h"

namespace quorvan {

class ClsJsonObject;

// An OCSP response (RFC 6960), as views into its DER. Reading it checks no signature: that is the caller's
// duty.
struct OcspResponse {
  static constexpr int successful = 0;
  static constexpr int unauthorized = 6;

  enum class CertStatus { Good, Revoked, Unknown };

  // Times are the text of a GeneralizedTime, and empty where an optional one is absent.
  struct Single {
    std::string hashOid;
    ByteView issuerNameHash;
    ByteView issuerKeyHash;
    ByteView serialNumber;
    CertStatus status = CertStatus::Unknown;
    std::string_view revocationTime;
    std::string_view revocationReason;
    std::string_view thisUpdate;
    std::string_view nextUpdate;
  };

  int responseStatus = -1;
  std::string responseTypeOid;
  ByteView responderName;  // One of these two is given.
  ByteView responderKeyHash;
  std::string_view producedAt;
  std::vector<Single> responses;
  ByteView extensions;  // The Extension items.

  ByteView tbsResponseData;
  ByteView signatureAlgorithm;
  ByteView signature;
  CertList certs;

  // Succeeds for a status other than "successful" too (malformedRequest, internalError, tryLater,
  // sigRequired, unauthorized), which has nothing but its status. What was read before a failure stays.
  [[nodiscard]] bool parse(ByteView der, LogBase& log);
  void toJson(ClsJsonObject& json) const;
};

// Replaces the content of `json` by a description of the response. Returns its status, or -1.
int parseOcspReply(ByteView der, ClsJsonObject& json, LogBase& log);

}  // namespace quorvan
