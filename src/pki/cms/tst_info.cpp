/*
 * Turns the signed content of a time-stamp token into a TstInfo and compares its imprint with
 * data. Fields are read in their encoded order and the reader's state is judged once at the end,
 * so a caller gets a whole value or none. The digest used for comparing is the one the token
 * itself names.
 */
#include "pki/cms/tst_info.h"

#include "crypto/hash/hash.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/asn_text.h"
#include "pki/cms/cms_oids.h"
#include "pki/cms/signed_data.h"

namespace quorvan {

std::optional<TstInfo> TstInfo::of(const Pkcs7_SignedData& token, LogBase& log) {
  if (token.contentType != oids::tstInfo)
    return log.fail("The content of the timestamp token is no TSTInfo.", "contentType", token.contentType);

  TstInfo info;
  AsnReader in = AsnReader{token.content.view()}.sequence();
  // The version comes first and has to be consumed to reach the policy; its value is not kept.
  in.integerBytes();
  info.policyOid = in.oid();

  AsnReader imprint = in.sequence();
  info.imprintHashOid = imprint.sequence().oid();
  info.imprint.append(imprint.octets());

  info.serialNumber.append(in.integerBytes());
  info.genTime = decodeAsnText(Tag::VisibleString, in.primitive(Tag::GeneralizedTime)).value_or("");
  in.optionalItem(Tag::Sequence);  // Accuracy.
  in.optionalItem(Tag::Boolean);   // Ordering.
  if (in.nextIs(Tag::Integer)) info.nonce.append(in.unsignedInteger());
  if (!in.check(log)) return log.fail("Invalid TSTInfo.");

  log.logData("messageImprintOid", info.imprintHashOid);
  log.logDataBase64("messageImprint", info.imprint);
  return info;
}

HashId TstInfo::imprintHash() const {
  return _qvHash::hashIdFromOid(imprintHashOid);
}

bool TstInfo::stamps(ByteView data) const {
  // Without a digest for the named hash the answer is false.
  const auto digest = _qvHash::doHash(data, imprintHash());
  return digest && equalBytes(*digest, imprint);
}

}  // namespace quorvan
