/*
 * Reads and writes the outer layer of an encrypted private key: a SEQUENCE with the algorithm and
 * the encrypted bytes. The encryption itself is left to passwordDecryptData and
 * passwordEncryptData, which are told how by the scheme that was parsed or passed in.
 */
#include "pki/keys/pkcs8.h"

#include "core/log_base.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/der_writer.h"
#include "pki/asn1/oids.h"

namespace quorvan::Pkcs8 {
namespace {

// Leaves `fields` at the algorithm, and returns the tag of the encrypted bytes that follow it.
AsnTag skipContentType(AsnReader& fields) {
  // A leading OID marks the CMS form, where the encrypted bytes have the tag [0] and not OCTET
  // STRING. Any other content type fails the reader, which pkcs8_decrypt finds out in its later
  // check.
  if (!fields.nextIs(Tag::Oid)) return Tag::OctetString;
  if (fields.oid() != oids::pkcs7Data) fields.fail();
  return Tag::context(0);
}

}  // namespace

bool isPkcs8Encrypted(ByteView der) {
  AsnReader fields = AsnReader{der}.sequence();
  const AsnTag dataTag = skipContentType(fields);
  // Plain PKCS#8 has an INTEGER where this SEQUENCE must stand, and a SubjectPublicKeyInfo has a
  // BIT STRING after it, so neither counts as encrypted.
  fields.item(Tag::Sequence);
  return fields.nextIs(dataTag);
}

std::optional<DataBuffer> pkcs8_decrypt(ByteView der, std::string_view password, LogBase& log,
                                        AlgorithmIdentifier* schemeUsed) {
  LogContextExitor context{log, "pkcs8_decrypt"};
  AsnReader fields = AsnReader{der}.sequence();
  const AsnTag dataTag = skipContentType(fields);
  const std::optional<AlgorithmIdentifier> scheme = AlgorithmIdentifier::read(fields, log);
  const DataBuffer encrypted = fields.joinedOctets(dataTag);
  // The reader's errors are looked at once, here, before the scheme or the bytes are used or
  // handed out.
  if (!scheme || !fields.check(log)) return log.fail("Invalid ASN.1 for PKCS8");

  if (schemeUsed) *schemeUsed = *scheme;
  if (log.isVerbose()) scheme->logAlgorithm(log);
  return passwordDecryptData(*scheme, encrypted, password, log);
}

std::optional<DataBuffer> encapsulate(const AlgorithmIdentifier& scheme, ByteView plain,
                                      std::string_view password, LogBase& log) {
  const std::optional<DataBuffer> encrypted = passwordEncryptData(scheme, plain, password, log);
  if (!encrypted) return std::nullopt;

  DerWriter der;
  // The lambda cannot return from encapsulate, so a failure is kept here and the half-built DER is
  // dropped afterwards.
  bool hasScheme = false;
  der.sequence([&] {
    hasScheme = scheme.generateEncryptAsn(der, log);
    der.octets(*encrypted);
  });
  if (!hasScheme) return log.fail("PKCS8 encode to DER failed.");
  return der.take();
}

std::optional<DataBuffer> encapsulateJks(ByteView plain, std::string_view password, LogBase& log) {
  AlgorithmIdentifier scheme;
  scheme.m_oid = oids::jksKeyProtector;
  return encapsulate(scheme, plain, password, log);
}

}  // namespace quorvan::Pkcs8
