/*
 * Reads a SignedData field by field in the order of its encoding, filling one message object. A
 * bad digest algorithm, content or signer fails the whole message, while a certificate that cannot
 * be used is merely skipped. The helpers receive readers for their own fields, and the end of the
 * structure is checked last.
 */
#include "pki/cms/signed_data.h"

#include "pki/asn1/asn_reader.h"
#include "pki/cms/cms_oids.h"

namespace quorvan {
namespace {

constexpr std::string_view gostDigestOid = "1.2.643.2.2.9";

bool readDigestAlgorithms(AsnReader in, Pkcs7_SignedData& message, LogBase& log) {
  while (!in.atEnd()) {
    auto algorithm = AlgorithmIdentifier::read(in, log);
    if (!algorithm) return log.fail("Failed to load AlgorithmIdentifier");
    // Ends loading at once, before content or signers are read.
    if (algorithm->m_oid == gostDigestOid) return log.fail("GOST signatures are not supported.");
    message.digestAlgorithms.push_back(std::move(*algorithm));
  }
  log.logDataLong("NumDigestAlgorithmIdentifiers", std::ssize(message.digestAlgorithms));
  return in.check(log);
}

// PKCS#7 lets content of other types be any item, of which the signature covers the inside (RFC 2315, 9.3).
bool readContent(AsnReader in, Pkcs7_SignedData& message, LogBase& log) {
  message.contentType = in.oid();
  // The field is absent in a detached signature, whose content then stays empty.
  std::optional<AsnReader> field = in.optionalContext(0);
  if (field && message.contentType != oids::pkcs7Data && field->nextIs(Tag::Sequence)) {
    // Tag and length are dropped: an item 30 03 02 01 05 leaves the content 02 01 05.
    message.content = ContentOctets{field->item().content};
  } else if (field) {
    message.content = ContentOctets::read(*field);
  }

  // The field has a reader of its own, so its end is checked separately from that of the
  // surrounding sequence.
  if (field) field->expectEnd();
  in.expectEnd();
  if (!in.check(log)) return log.fail("Unexpected ContentInfo..");

  log.logInfo(field ? "This is an opaque signature." : "This is a detached signature.");
  if (message.content.isSegmented()) log.logInfo("Original data is contained in constructed octets.");
  if (field) log.logDataLong("OriginalContentLen", std::ssize(message.content.view()));
  return true;
}

// Attribute certificates, and certificates that do not parse, are of no use to a signer and are passed over.
CertList extractCertsFromSignedData(AsnReader in, LogBase& log) {
  CertList certs;
  while (!in.atEnd()) {
    const AsnItem item = in.item();
    // A plain certificate is a sequence; the other kinds carry a different tag. The item has been
    // read by now, so skipping it still moves the loop on.
    if (item.tag != Tag::Sequence) continue;

    LogContextExitor context{log, "certificate"};
    const Ref<Certificate> cert = Certificate::createFromDer(item.encoding, log);
    if (!cert) continue;
    log.logData("IssuerCN", cert->getIssuerCN());
    log.logData("SerialNum", cert->getSerialNumber());
    if (log.isVerbose()) log.logData("SubjectDN", cert->getSubjectDN());
    certs.push_back(cert);
  }
  return certs;
}

}  // namespace

std::optional<Pkcs7_SignedData> Pkcs7_SignedData::read(AsnReader& in, LogBase& log) {
  Pkcs7_SignedData message;
  AsnReader fields = in.sequence();
  // The version is read only to reach the next field; its value is not used.
  fields.integerBytes();
  // `||` also fixes the order of reading: the set must be taken from `fields` before the sequence
  // that follows it.
  if (!readDigestAlgorithms(fields.set(), message, log) || !readContent(fields.sequence(), message, log))
    return std::nullopt;

  if (const auto certs = fields.optionalContext(0))
    message.certificates = extractCertsFromSignedData(*certs, log);
  // Must be stepped over when present, or the set of signers would not be next.
  fields.optionalItem(Tag::context(1));  // Revocation lists.

  // An empty set is accepted and leaves `signerInfos` empty, as in messages that only carry
  // certificates.
  for (AsnReader signers = fields.set(); !signers.atEnd();) {
    auto signer = SignerInfo::read(signers, log);
    if (!signer) return std::nullopt;
    message.signerInfos.push_back(std::move(*signer));
  }

  fields.expectEnd();
  if (!in.check(log)) return std::nullopt;
  return message;
}

}  // namespace quorvan
