// Parsing a certificate, and its plain fields.

#include "pki/x509/x509.h"

#include "core/hex.h"
#include "files/time/sys_time.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/asn_text.h"
#include "pki/asn1/oids.h"
#include "pki/x509/signature_algorithm.h"
#include "pki/x509/x509_oids.h"

namespace quorvan {
namespace {

// The encoded field counts from zero, so 2 means version 3.
constexpr uint32_t highestVersionField = 2;

// A part that is no known short name is tried as an OID, and if the name has no such attribute
// either, that is logged as a failure. A known short name that is merely absent gives nothing and
// logs nothing, so callers can tell the two apart by the log alone.
std::optional<std::string> getPart(const DistinguishedName& name, std::string_view part,
                                   std::string_view unknownPart, LogBase& log) {
  const auto oid = DistinguishedName::oidOfShortName(part);
  const auto* attribute = name.firstAttribute(oid.value_or(part));
  if (!attribute && !oid) return log.fail(unknownPart, "part", part);
  if (!attribute) return std::nullopt;
  if (attribute->isUnreadText) {
    const AsnTag tag = AsnReader{asBytes(attribute->encoding)}.item().tag;
    return log.fail("The value is not text of its string type.", "type", asnTextTypeName(tag));
  }
  return attribute->text;
}

}  // namespace

// The DER is copied into `m_der` before anything else is read, because the views stored from here
// on must point into the object's own buffer and not the caller's. Fields are filled in before the
// final check, so an object for which this returns false may be half loaded and must not be used.
bool QuorvanX509::loadX509Der(ByteView der, LogBase& log) {
  AsnReader outermost{der};
  m_der = DataBuffer{outermost.item(Tag::Sequence).encoding};
  if (!outermost.check(log)) return log.fail("Failed to ASN decode certificate DER.");

  AsnReader in = AsnReader{m_der}.sequence();
  const AsnItem tbs = in.item(Tag::Sequence);
  // The view keeps the tag and length, since an X.509 signature covers the complete encoding of
  // this part.
  m_tbs = tbs.encoding;
  readTbsCertificate(in.enter(tbs));

  m_signatureAlgorithm = in.item(Tag::Sequence).encoding;
  // Reads through a copy of the reader, so that `in` still stands before the BIT STRING for
  // `bitString()` below. The first content byte is the number of unused bits: content 00 AB CD
  // leaves the flag false, 04 AB C0 sets it.
  const ByteView countAndBits = AsnReader{in}.primitive(Tag::BitString);
  m_signatureHasUnusedBits = !countAndBits.empty() && countAndBits[0] != 0;
  m_signature = in.bitString();
  in.expectEnd();
  return in.check(log) || log.fail("The data is not an X.509 certificate.");
}

void QuorvanX509::readTbsCertificate(AsnReader in) {
  if (auto version = in.optionalContext(0)) {
    const uint32_t field = version->u32();
    if (field > highestVersionField) in.fail(AsnError::BadInteger);
    // Without the field `m_version` stays 0; a field of 2 is stored as 3. The clamp keeps the cast
    // and the addition in range for a huge value that has just been marked as an error.
    m_version = static_cast<int>(std::min(field, highestVersionField)) + 1;
  }
  m_serial = in.primitive(Tag::Integer);
  // This statement of the algorithm lies inside the signed bytes; the one in
  // `m_signatureAlgorithm` does not.
  m_innerAlgorithm = in.item(Tag::Sequence).encoding;
  m_issuer = readName(in);

  AsnReader validity = in.sequence();
  m_validFrom = validity.time();
  m_validTo = validity.time();
  validity.expectEnd();
  m_subject = readName(in);

  const AsnItem spki = in.item(Tag::Sequence);
  AsnReader keyInfo = in.enter(spki);
  m_spki = spki.encoding;
  m_keyAlgorithm = keyInfo.sequence().oid();
  m_keyBits = keyInfo.bitString();
  keyInfo.expectEnd();

  // The unique identifiers of the issuer and the subject have no use.
  in.optionalItem(Tag::context(1));
  in.optionalItem(Tag::context(2));
  if (auto extensions = in.optionalContext(3)) {
    m_extensions = readExtensions(*extensions);
    extensions->expectEnd();
  }
  in.expectEnd();
}

QuorvanX509::Name QuorvanX509::readName(AsnReader& in) {
  Name name;
  // A copy of the reader takes the encoding, since `DistinguishedName::read` must then consume the
  // same item from `in`.
  name.der = AsnReader{in}.item().encoding;
  name.parsed = DistinguishedName::read(in);
  name.matchKey = name.parsed.matchKey();
  return name;
}

std::string QuorvanX509::getSerialNumber() const {
  return m_serial.empty() ? "00" : toHex(m_serial);
}

std::string QuorvanX509::getSerialDecimal() const {
  // The conversion takes quadratic time, and no real serial number has more than some twenty bytes.
  constexpr size_t maxSerialSize = 4096;
  // Content 01 00 gives "256". A serial number above the limit gives an empty string, while its
  // hexadecimal form is still available.
  return m_serial.size() > maxSerialSize ? "" : QuorvanBignum::fromBytes(m_serial).toRadix(10);
}

bool QuorvanX509::isExpired() const {
  return !isValidAt(QuorvanFileTime::getCurrentGmt().unixTime);
}

std::string QuorvanX509::getSubjectCN() const {
  return subject().getAttributeValue(oids::commonName).value_or("");
}

std::string QuorvanX509::getIssuerCN() const {
  return issuer().getAttributeValue(oids::commonName).value_or("");
}

std::optional<std::string> QuorvanX509::getSubjectPart(std::string_view part, LogBase& log) const {
  return getPart(subject(), part, "Unrecognized certificate subject part", log);
}

std::optional<std::string> QuorvanX509::getIssuerPart(std::string_view part, LogBase& log) const {
  return getPart(issuer(), part, "Unrecognized certificate issuer part", log);
}

// Key identifiers tell apart issuers that share a name but have different keys. They can only rule
// an issuer out: if either side has none, the matching name is enough.
bool QuorvanX509::isIssuedBy(const QuorvanX509& issuer) const {
  if (issuerMatchKey() != issuer.subjectMatchKey()) return false;

  const ByteView wanted = getAuthorityKeyId();
  const ByteView offered = issuer.getSubjectKeyId();
  return wanted.empty() || offered.empty() || equalBytes(wanted, offered);
}

ByteView QuorvanX509::getPublicKeyDer() const {
  // DSA and EC keys need the parameters that stand beside the algorithm OID, so their bits alone
  // do not define the key.
  return m_keyAlgorithm == oids::dsa || m_keyAlgorithm == oids::ecPublicKey ? m_spki : m_keyBits;
}

std::optional<_qvPublicKey> QuorvanX509::getCertPublicKey(LogBase& log) const {
  return loadSubjectPublicKey(m_spki, log);
}

bool QuorvanX509::hasSameNameAndKey(const QuorvanX509& other) const {
  // The algorithm is compared too, because the bits alone can be ambiguous: Ed25519 and X25519
  // keys are both 32 plain bytes.
  return subjectMatchKey() == other.subjectMatchKey() && m_keyAlgorithm == other.m_keyAlgorithm &&
         equalBytes(getPublicKeyDer(), other.getPublicKeyDer());
}

}  // namespace quorvan
