#pragma once

#include "pki/asn1/algorithm_identifier.h"
#include "pki/asn1/asn_item.h"
#include "pki/cms/cert_identifier.h"

namespace quorvan {

class JsonReport;

struct CmsAttribute {
  std::string oid;
  std::vector<AsnItem> values;
};

// One signer of a SignedData. The views point into the message.
struct SignerInfo {
  CertIdentifier sid;
  std::string digestAlgOid;
  ByteView signedAttrsDer;  // With its [0] tag; empty when the signer has no such field.
  std::vector<CmsAttribute> signedAttrs;
  AlgorithmIdentifier signatureAlg;
  DataBuffer signature;
  std::vector<CmsAttribute> unsignedAttrs;

  static std::optional<SignerInfo> read(AsnReader& in, LogBase& log);

  bool hasSignedAttrs() const { return !signedAttrsDer.empty(); }
  bool isPss() const;

  // The digest of the content, and that which the key signed. Only PSS names the second apart.
  HashId contentHash() const;
  HashId signatureHash() const { return isPss() ? signatureAlg.m_hashAlg : contentHash(); }

  // The values of all signed attributes of one type.
  std::vector<AsnItem> signedValues(std::string_view oid) const;
  std::optional<int64_t> getSigningTime() const;

  // Whether the certificate's key made the signature over `digest`, which is of `signatureHash`.
  [[nodiscard]] bool isSignedBy(const QuorvanX509& cert, ByteView digest, LogBase& log) const;

  // In signer_report.cpp.
  void addToLastJson(const JsonReport& report) const;
};

// The DigestInfo that a PKCS#1 v1.5 signature holds.
DataBuffer digestInfoAsn(HashId hash, ByteView digest, bool includeNull);

}  // namespace quorvan
