/*
 * Turns the DER of an OCSP reply into an OcspResponse and describes that as JSON. The parser reads
 * the outer status first and, for a successful reply alone, goes on to the DER nested inside it,
 * where the helpers fill in the responder, the entries, the signature and the certificates. The
 * helpers report no errors of their own, so a body counts only once the check at the end of
 * readBasicResponse has passed. The views in the result point into the buffer given to parse,
 * which must outlive them.
 */
#include "pki/x509/ocsp_response.h"

#include "core/hex.h"
#include "crypto/hash/hash.h"
#include "docmodel/json/cls_json_object.h"
#include "pki/asn1/asn_reader.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

using CertStatus = OcspResponse::CertStatus;

constexpr std::string_view basicResponseOid = "1.3.6.1.5.5.7.48.1.1";

// The status is a choice told apart by its context tag: 0 is good, 1 revoked, 2 unknown. Tag 1
// holds the time and, nested in a tag 0 of its own, perhaps a reason.
void readCertStatus(AsnReader& in, OcspResponse::Single& single) {
  if (std::optional<AsnReader> revoked = in.optionalContext(1)) {
    single.status = CertStatus::Revoked;
    single.revocationTime = asText(revoked->primitive(Tag::GeneralizedTime));
    if (auto reason = revoked->optionalContext(0))
      single.revocationReason = asText(reason->primitive(Tag::Enumerated));
  } else if (in.optionalItem(Tag::context(0))) {
    single.status = CertStatus::Good;
  } else {
    // The status keeps its default of Unknown, but the item must still be read, or thisUpdate
    // would be looked for in its place.
    in.item(Tag::context(2));
  }
}

OcspResponse::Single readSingleResponse(AsnReader in) {
  AsnReader certId = in.sequence();
  // Braces evaluate their items from left to right, so these reads follow the order of the fields
  // in the DER. The arguments of a function call would not promise that.
  OcspResponse::Single single{certId.sequence().oid(), certId.octets(), certId.octets(),
                              certId.integerBytes()};
  readCertStatus(in, single);
  single.thisUpdate = asText(in.primitive(Tag::GeneralizedTime));
  if (auto next = in.optionalContext(0)) single.nextUpdate = asText(next->primitive(Tag::GeneralizedTime));
  return single;
}

void readResponseData(AsnReader in, OcspResponse& response) {
  in.optionalItem(Tag::context(0));
  // Tag 1 is a name and tag 2 a key hash. Only one of the two fields gets filled, and toJson tells
  // them apart by whether responderName is empty.
  if (auto byName = in.optionalContext(1)) {
    response.responderName = byName->item(Tag::Sequence).encoding;
  } else {
    response.responderKeyHash = in.context(2).octets();
  }
  response.producedAt = asText(in.primitive(Tag::GeneralizedTime));

  for (AsnReader list = in.sequence(); !list.atEnd();)
    response.responses.push_back(readSingleResponse(list.sequence()));
  if (auto extensions = in.optionalContext(1)) response.extensions = extensions->item(Tag::Sequence).content;
}

bool readBasicResponse(ByteView der, OcspResponse& response, LogBase& log) {
  AsnReader basic = AsnReader{der}.sequence();
  const AsnItem tbs = basic.item(Tag::Sequence);
  // The signature covers the whole item with its tag and length, so the encoding is kept and not
  // just the content.
  response.tbsResponseData = tbs.encoding;
  readResponseData(basic.enter(tbs), response);
  response.signatureAlgorithm = basic.item(Tag::Sequence).encoding;
  response.signature = basic.bitString();

  if (std::optional<AsnReader> certs = basic.optionalContext(0)) {
    for (AsnReader list = certs->sequence(); !list.atEnd();) {
      // A certificate that cannot be loaded is left out without failing the reply.
      if (Ref<Certificate> cert = Certificate::createFromDer(list.item().encoding, log))
        response.certs.push_back(cert);
    }
  }
  return basic.check(log);
}

void describeSingle(const OcspResponse::Single& single, const std::string& path, ClsJsonObject& json) {
  json.updateString(path + "hashOid", single.hashOid);
  if (const HashId hash = _qvHash::hashIdFromOid(single.hashOid); hash != HashId::Unknown) {
    json.updateString(path + "hashAlg", _qvHash::hashName(hash));
  }
  json.updateString(path + "issuerNameHash", ContentCoding::encodeBase64(single.issuerNameHash));
  json.updateString(path + "issuerKeyHash", ContentCoding::encodeBase64(single.issuerKeyHash));
  json.updateString(path + "serialNumber", toHex(single.serialNumber));
  json.updateInt(path + "status", static_cast<int>(single.status));
  if (single.status == CertStatus::Revoked) {
    json.updateString(path + "revocationTime", single.revocationTime);
    json.updateString(path + "revocationReason", single.revocationReason);
  }
  json.updateString(path + "thisUpdate", single.thisUpdate);
  json.updateString(path + "nextUpdate", single.nextUpdate);
}

}  // namespace

bool OcspResponse::parse(ByteView der, LogBase& log) {
  if (der.empty()) return log.fail("Invalid OCSP reply (empty)");

  AsnReader outer = AsnReader{der}.sequence();
  const ByteView status = outer.primitive(Tag::Enumerated);
  if (!outer.check(log)) return log.fail("Invalid OCSP reply (invalid ASN.1)");
  if (status.size() != 1) return log.fail("Invalid OCSPResponseStatus");

  // RFC 6960, section 4.2.1: only a successful reply has a body. Status 4 is not used.
  const int value = status.front();
  if (value > unauthorized || value == 4)
    return log.fail("Unknown OCSPResponseStatus", "responseStatus", value);
  // Set only after the range check: 6 is stored, while 4 or 7 leaves the -1 that toJson takes for
  // no status.
  responseStatus = value;
  if (responseStatus != successful) return true;

  AsnReader responseBytes = outer.context(0).sequence();
  responseTypeOid = responseBytes.oid();
  const ByteView inner = responseBytes.octets();
  if (!outer.ok()) return log.fail("Failed to parse outer ASN.1", "responseStatus", responseStatus);

  if (readBasicResponse(inner, *this, log)) return true;
  // toJson describes a body whenever producedAt is set, so a half-read one has to lose it here.
  // The status and the type stay.
  responses.clear();
  producedAt = {};
  return log.fail("Invalid inner OCSP reply (invalid ASN.1)");
}

void OcspResponse::toJson(ClsJsonObject& json) const {
  json.clearJson();
  if (responseStatus >= 0) json.updateInt("responseStatus", responseStatus);
  if (!responseTypeOid.empty()) json.updateString("responseTypeOid", responseTypeOid);
  if (responseTypeOid == basicResponseOid) json.updateString("responseTypeName", "ocspBasic");
  if (producedAt.empty()) return;

  json.updateString("response.responderIdChoice", responderName.empty() ? "KeyHash" : "Name");
  if (responderName.empty())
    json.updateString("response.responderKeyHash", ContentCoding::encodeBase64(responderKeyHash));
  json.updateString("response.dateTime", producedAt);
  for (size_t i = 0; i < responses.size(); ++i)
    describeSingle(responses[i], "response.cert[" + std::to_string(i) + "].", json);
}

int parseOcspReply(ByteView der, ClsJsonObject& json, LogBase& log) {
  LogContextExitor context{log, "parseOcspReply"};
  OcspResponse response;
  // A reply that cannot be read describes nothing, not even the status read before its failure.
  if (!response.parse(der, log)) {
    json.clearJson();
    return -1;
  }
  response.toJson(json);
  // An unauthorized reply, for instance, returns 6 and leaves JSON with the status alone.
  return response.responseStatus;
}

}  // namespace quorvan
