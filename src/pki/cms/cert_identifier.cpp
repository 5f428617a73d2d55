/*
 * Reads how a CMS message names a certificate and turns that name into a test for finding the
 * certificate. An empty issuerDer marks the subject key identifier form, and later steps branch on
 * it. The two free functions write the issuer and serial form.
 */
#include "pki/cms/cert_identifier.h"

#include "pki/asn1/asn_reader.h"
#include "pki/asn1/der_writer.h"
#include "pki/x509/cert_tests.h"

namespace quorvan {

CertIdentifier CertIdentifier::read(AsnReader& in) {
  CertIdentifier id;
  if (in.nextIs(Tag::context(0))) {
    id.subjectKeyId = in.octets(Tag::context(0));
    return id;
  }

  AsnReader fields = in.sequence();
  // A copy of the reader takes the raw encoding, so fields still stands at the issuer when it is
  // parsed.
  id.issuerDer = AsnReader{fields}.item().encoding;
  id.issuer = DistinguishedName::read(fields);
  id.serial = fields.integerBytes();
  return id;
}

CertTest CertIdentifier::test() const {
  return issuerDer.empty() ? hasSubjectKeyId(subjectKeyId) : hasIssuerAndSerial(issuerDer, serial);
}

std::string CertIdentifier::issuerCN() const {
  return issuer.getAttributeValue(*DistinguishedName::oidOfShortName("CN")).value_or("");
}

void CertIdentifier::logIdentifier(LogBase& log) const {
  if (issuerDer.empty()) return log.logDataBase64("subjectKeyIdentifier", subjectKeyId);

  log.logDataHex("certSerialNumber", serial);
  log.logData("certIssuerCN", issuerCN());
  log.logData("certIssuerDN", issuer.toDnString());
}

void issuerAndSerialAsn(DerWriter& der, const QuorvanX509& cert, AsnTag tag) {
  der.constructed(tag, [&] { der.raw(cert.getIssuerDer()).primitive(Tag::Integer, cert.getSerialBytes()); });
}

void essIssuerSerialAsn(DerWriter& der, const QuorvanX509& cert) {
  constexpr uint32_t directoryName = 4;
  der.sequence([&] {
    // GeneralNames is itself a SEQUENCE, hence the second level round the tagged issuer.
    der.sequence([&] { der.context(directoryName, [&] { der.raw(cert.getIssuerDer()); }); });
    der.primitive(Tag::Integer, cert.getSerialBytes());
  });
}

}  // namespace quorvan
