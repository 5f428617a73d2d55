/*
 * Asks an OCSP responder about certificates and judges its answer. A query is made by about, from
 * a certificate and its issuer, or by fromJson, from a description; toDer encodes it and
 * verifyReply checks the reply. The reply must be checked with the same query that was sent,
 * because its certificate ids and nonce are what the reply is compared with. A status is handed
 * out only after the signature, nonce and date have passed.
 */
#include "net/http/ocsp_query.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/hex.h"
#include "core/log_base.h"
#include "crypto/hash/hash.h"
#include "crypto/random/quorvan_rand.h"
#include "docmodel/json/cls_json_object.h"
#include "files/time/date_parser.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/der_writer.h"
#include "pki/keys/public_key.h"
#include "pki/x509/signature_algorithm.h"
#include "pki/x509/x509_oids.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr std::string_view nonceOid = "1.3.6.1.5.5.7.48.1.2";
constexpr size_t nonceSize = 32;  // RFC 8954

// Logs nothing, because a failure is an expected outcome: isAuthorized tries the issuer first and
// then the certificates that came with the reply. An unknown algorithm or an unreadable key counts
// as not signed.
bool isSignedBy(const OcspResponse& reply, const Certificate& signer) {
  LogNull quiet;
  const auto algorithm = SignatureAlgorithm::parse(reply.signatureAlgorithm, quiet);
  const auto key = signer.getCertPublicKey(quiet);
  return algorithm && key &&
         algorithm->verify(*key, reply.tbsResponseData, reply.signature, quiet) == SignatureCheck::Valid;
}

// Section 4.2.2.2.
bool isAuthorized(const OcspResponse& reply, const Certificate& issuer, LogBase& log) {
  // A delegate needs all four: the OCSP signing purpose, a current validity, the issuer's
  // signature on it, and its own signature on the reply. Without the purpose, any certificate from
  // the same issuer could vouch for a status.
  return isSignedBy(reply, issuer) || std::ranges::any_of(reply.certs, [&](const Ref<Certificate>& delegate) {
           return delegate->hasPurpose(oids::ocspSigning) && !delegate->isExpired() &&
                  delegate->isSignedBy(issuer, log) && isSignedBy(reply, *delegate);
         });
}

// Also true for extensions that cannot be read, so that a malformed reply is refused. A reply
// without a nonce gives false, since responders may leave it out.
bool hasOtherNonce(const OcspResponse& reply, ByteView nonce) {
  for (AsnReader extensions{reply.extensions}; !extensions.atEnd();) {
    AsnReader extension = extensions.sequence();
    const std::string oid = extension.oid();
    // The critical flag is optional in DER and has to be stepped over to reach the value.
    extension.optionalItem(Tag::Boolean);
    const ByteView value = extension.octets();
    if (!extensions.ok() || !extension.ok() || (oid == nonceOid && !equalBytes(value, nonce))) return true;
  }
  return false;
}

bool isOutOfDate(const OcspResponse::Single& single) {
  // The field is optional; without it the reply names no end. An end that is present but
  // unreadable counts as past.
  if (single.nextUpdate.empty()) return false;

  const auto end = _qvDateParser::parseUtcTimeDigits(single.nextUpdate, true);
  return !end || QuorvanSysTime::getCurrentGmt().isAfter(*end);
}

}  // namespace

std::optional<OcspQuery> OcspQuery::about(const Certificate& cert, const Certificate& issuer, LogBase& log) {
  DataBuffer random;
  if (!QuorvanRand::appendRandomBytes(nonceSize, random, log)) return std::nullopt;

  // The OID must name the hash used for both digests, since the responder finds the certificate by
  // them. The name is the issuer's as written in the certificate, and the key comes from the
  // issuer's own certificate.
  const CertId id{std::string{_qvHash::getHashOid(HashId::Sha1)}, DataBuffer{sha1(cert.getIssuerDer())},
                  DataBuffer{sha1(issuer.getPublicKeyBits())}, DataBuffer{cert.getSerialBytes()}};
  // The nonce is kept wrapped as an octet string: 32 random bytes become 34 with the tag and
  // length. toDer puts these 34 bytes into the extension value, and hasOtherNonce compares all of
  // them.
  return OcspQuery{{id}, DerWriter{}.octets(random.view()).take()};
}

std::optional<OcspQuery> OcspQuery::fromJson(const ClsJsonObject& description, LogBase& log) {
  OcspQuery query;
  // Used as decoded, with no wrapping added; when it is absent, toDer leaves the extensions out.
  query.nonce = ContentCoding::decodeBase64(description.sbOfPathUtf8("extensions.ocspNonce").value_or(""));

  for (int i = 0, count = description.sizeOfArray("request"); i < count; ++i) {
    const auto member = [&](const char* name) {
      return description.sbOfPathUtf8("request[" + std::to_string(i) + "].cert." + name).value_or("");
    };
    // SHA-1 unless named, as RFC 6960's examples have it; a name that is not known fails.
    const std::string hashName = member("hashAlg");
    const HashId hash = isWhitespaceOnly(hashName) ? HashId::Sha1 : _qvHash::hashIdFromWholeName(hashName);
    if (hash == HashId::Unknown) return log.fail("Unsupported hash algorithm.", "hashAlg", hashName);
    // The two hashes are base64, but the serial number is hex.
    CertId id{std::string{_qvHash::getHashOid(hash)}, ContentCoding::decodeBase64(member("issuerNameHash")),
              ContentCoding::decodeBase64(member("issuerKeyHash")), hexDecode(member("serialNumber"))};
    if (id.hashOid.empty() || id.issuerNameHash.empty() || id.issuerKeyHash.empty() ||
        id.serialNumber.empty())
      return log.fail("Invalid JSON.");
    query.certs.push_back(std::move(id));
  }
  // Catches a missing or empty "request" array too, and so keeps verifyReply's certs.front()
  // valid.
  if (query.certs.empty()) return log.fail("Invalid JSON.");
  return query;
}

DataBuffer OcspQuery::toDer() const {
  DerWriter der;
  const auto writeRequest = [&](const CertId& id) {
    der.sequence([&] {
      // The algorithm identifier: the hash OID with NULL parameters.
      der.sequence([&] { der.oid(id.hashOid).null(); });
      der.octets(id.issuerNameHash.view())
          .octets(id.issuerKeyHash.view())
          .primitive(Tag::Integer, id.serialNumber);
    });
  };
  const auto writeExtensions = [&] {
    // The outer sequence is the list of extensions, the inner one its single entry. The critical
    // flag is left out, which means false.
    der.sequence([&] { der.sequence([&] { der.oid(nonceOid).octets(nonce.view()); }); });
  };

  // From the outside in: the request, its part that could be signed, the list, and one entry for
  // each certificate.
  der.sequence([&] {
    der.sequence([&] {
      der.sequence([&] {
        for (const CertId& id : certs) der.sequence([&] { writeRequest(id); });
      });
      // Tag 2 is where RFC 6960 puts the request's extensions.
      if (!nonce.empty()) der.context(2, writeExtensions);
    });
  });
  return DataBuffer{der.bytes()};
}

std::optional<OcspResponse::CertStatus> OcspQuery::verifyReply(ByteView der, const Certificate& issuer,
                                                               LogBase& log) const {
  OcspResponse reply;
  if (!reply.parse(der, log)) return log.fail("Invalid OCSP reply", "ocspStatus", reply.responseStatus);
  // A status other than successful comes without a status of the certificate.
  if (reply.responseStatus != OcspResponse::successful) log.logDataLong("ocspStatus", reply.responseStatus);

  // Only the first certificate is judged, even when the query names several. The list must not be
  // empty.
  const CertId& id = certs.front();
  const auto single = std::ranges::find_if(reply.responses, [&](const OcspResponse::Single& candidate) {
    // The whole id has to match, the hash algorithm included, because digests made with different
    // hashes cannot be compared.
    return candidate.hashOid == id.hashOid && equalBytes(candidate.issuerNameHash, id.issuerNameHash) &&
           equalBytes(candidate.issuerKeyHash, id.issuerKeyHash) &&
           equalBytes(candidate.serialNumber, id.serialNumber);
  });
  if (single == reply.responses.end()) return log.fail("Cert status not found in the OCSP reply.");
  if (!isAuthorized(reply, issuer, log))
    return log.fail("The OCSP reply is not signed by the issuer or by its responder.");
  if (hasOtherNonce(reply, nonce)) return log.fail("The OCSP reply answers another request.");
  if (isOutOfDate(*single)) return log.fail("The OCSP reply is out of date.");
  // A value here means that the reply can be believed, not that the certificate is good: the
  // status may also be revoked or unknown.
  return single->status;
}

}  // namespace quorvan
