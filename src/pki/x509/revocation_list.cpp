/*
 * Reads a CRL into views of its DER, checks who signed it and looks up certificates in it. Call
 * parse first and keep its buffer alive; lists then compares serial numbers alone, which are
 * unique only within one issuer, so isSignedBy has to settle whose list it is.
 */
#include "pki/x509/revocation_list.h"

#include <algorithm>

#include "pki/asn1/asn_reader.h"
#include "pki/keys/public_key.h"
#include "pki/x509/signature_algorithm.h"

namespace quorvan {

bool RevocationList::parse(ByteView der, LogBase& log) {
  AsnReader outer{der};
  AsnReader list = outer.sequence();
  const AsnItem tbsItem = list.item(Tag::Sequence);
  tbs = tbsItem.encoding;
  signatureAlgorithm = list.item(Tag::Sequence).encoding;
  signature = list.bitString();
  AsnReader fields = AsnReader::inside(tbsItem);
  // The version is optional, and reading it unasked would fail on a list without one.
  if (fields.nextIs(Tag::Integer)) (void)fields.integer();
  fields.skip();  // The signature algorithm again.
  issuerDer = fields.item(Tag::Sequence).encoding;
  thisUpdate = fields.time();
  if (fields.nextIs(Tag::UtcTime) || fields.nextIs(Tag::GeneralizedTime)) nextUpdate = fields.time();
  if (fields.nextIs(Tag::Sequence)) {
    AsnReader entries = fields.sequence();
    while (!entries.atEnd()) {
      // Each entry has a reader of its own, so its date and extensions can stay unread.
      AsnReader entry = entries.sequence();
      // Zeros are stripped here and in lists, so 00 8F matches 8F.
      revokedSerials.push_back(withoutLeadingZeros(entry.integerBytes()));
    }
  }
  return (outer.ok() && list.ok() && fields.ok()) || log.fail("The CRL cannot be read.");
}

bool RevocationList::isSignedBy(const QuorvanX509& issuer, LogBase& log) const {
  // Equal bytes settle it; otherwise the match keys allow for a name encoded differently.
  if (!equalBytes(issuer.getSubjectDer(), issuerDer) &&
      DistinguishedName::loadDer(issuerDer).value_or(DistinguishedName{}).matchKey() !=
          issuer.subjectMatchKey())
    return log.fail("The CRL is of another issuer.");
  const auto algorithm = SignatureAlgorithm::parse(signatureAlgorithm, log);
  const auto key = issuer.getCertPublicKey(log);
  return (algorithm && key && algorithm->verify(*key, tbs, signature, log) == SignatureCheck::Valid) ||
         log.fail("The CRL's signature is not its issuer's.");
}

bool RevocationList::lists(const QuorvanX509& cert) const {
  const ByteView serial = withoutLeadingZeros(cert.getSerialBytes());
  return std::ranges::any_of(revokedSerials, [&](ByteView listed) { return equalBytes(listed, serial); });
}

}  // namespace quorvan
