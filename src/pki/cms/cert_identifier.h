#pragma once

#include "pki/asn1/asn_tag.h"
#include "pki/x509/cert_repository.h"

namespace quorvan {

class DerWriter;

// How a message names the certificate of a signer or a recipient: by issuer and serial number, or else by
// subject key identifier. The views point into the message.
struct CertIdentifier {
  ByteView issuerDer;
  DistinguishedName issuer;
  ByteView serial;
  ByteView subjectKeyId;

  // Consumes one SignerIdentifier or RecipientIdentifier. Damage fails `in`.
  static CertIdentifier read(AsnReader& in);

  CertTest test() const;
  std::string issuerCN() const;
  void logIdentifier(LogBase& log) const;
};

void issuerAndSerialAsn(DerWriter& der, const QuorvanX509& cert, AsnTag tag = Tag::Sequence);

// The IssuerSerial of ESS, whose issuer is a GeneralNames.
void essIssuerSerialAsn(DerWriter& der, const QuorvanX509& cert);

}  // namespace quorvan
