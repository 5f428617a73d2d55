#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_base.h"
#include "crypto/hash/digest.h"
#include "crypto/hash/hash_id.h"
#include "pki/x509/distinguished_name.h"
#include "pki/x509/extensions.h"

namespace quorvan {

class _qvPublicKey;

// A parsed X.509 certificate. It never changes once loaded, so any thread may read it without a lock. Views
// point into its own DER and live as long as it does. Texts are empty for what the certificate lacks.
// `Certificate` makes the objects.
class QuorvanX509 : public RefCountedObject {
public:
  ByteView getDer() const { return m_der; }
  bool isSameAs(const QuorvanX509& other) const { return m_der == other.m_der; }

  // 0 for a version 1 certificate, which has no such field.
  int getVersion() const { return m_version; }

  // The content of the INTEGER, with any sign octet; the same in upper-case hexadecimal; and in decimal.
  ByteView getSerialBytes() const { return m_serial; }
  std::string getSerialNumber() const;
  std::string getSerialDecimal() const;

  // Seconds since 1970. Being expired includes not being valid yet.
  int64_t getValidFrom() const { return m_validFrom; }
  int64_t getValidTo() const { return m_validTo; }
  bool isValidAt(int64_t unixTime) const { return m_validFrom <= unixTime && unixTime <= m_validTo; }
  bool isExpired() const;

  // Names

  const DistinguishedName& subject() const { return m_subject.parsed; }
  const DistinguishedName& issuer() const { return m_issuer.parsed; }
  ByteView getSubjectDer() const { return m_subject.der; }
  ByteView getIssuerDer() const { return m_issuer.der; }
  const std::string& subjectMatchKey() const { return m_subject.matchKey; }
  const std::string& issuerMatchKey() const { return m_issuer.matchKey; }

  std::string getSubjectDN() const { return subject().toDnString(); }
  std::string getIssuerDN() const { return issuer().toDnString(); }
  std::string getSubjectCN() const;
  std::string getIssuerCN() const;

  // By short name ("CN", "O", "E"...) or by OID.
  std::optional<std::string> getSubjectPart(std::string_view part, LogBase& log) const;
  std::optional<std::string> getIssuerPart(std::string_view part, LogBase& log) const;

  // These compare names, and key identifiers where both sides have one. They check no signature.
  bool isIssuerSelf() const { return m_issuer.matchKey == m_subject.matchKey; }
  bool isIssuedBy(const QuorvanX509& issuer) const;

  // Whether the certificate is for this DNS name or IP address (RFC 6125). The common name counts only
  // where there is no alternative name of either kind.
  bool matchesHostName(std::string_view host) const;

  // The public key

  ByteView getSpkiDer() const { return m_spki; }
  ByteView getPublicKeyBits() const { return m_keyBits; }  // What OCSP and key identifiers hash.
  const std::string& getPublicKeyAlgOid() const { return m_keyAlgorithm; }

  // The SubjectPublicKeyInfo of a DSA or EC key, and the bits of any other.
  ByteView getPublicKeyDer() const;
  std::optional<_qvPublicKey> getCertPublicKey(LogBase& log) const;
  bool hasSameNameAndKey(const QuorvanX509& other) const;

  // Extensions. Of two with the same OID the first counts.

  const std::vector<X509Extension>& extensions() const { return m_extensions; }
  std::optional<ByteView> getExtensionDer(std::string_view oid) const;
  std::optional<std::string> getExtensionXml(std::string_view oid, LogBase& log) const;

  ByteView getSubjectKeyId() const;
  ByteView getAuthorityKeyId() const;
  BasicConstraints getBasicConstraints() const;

  // The first byte: see KeyUsage. Nothing without the extension.
  std::optional<uint8_t> getKeyUsage() const;

  // Whether the extended key usage lists an OID, and the names of the common purposes that it lists.
  bool hasPurpose(std::string_view oid) const;

  // Whether the key may serve this purpose: the extended key usage is absent, or lists the purpose or
  // anyExtendedKeyUsage (RFC 5280, 4.2.1.12).
  bool allowsPurpose(std::string_view oid) const;
  std::string getExtendedKeyUsage() const;
  bool forSecureEmail() const;

  std::vector<GeneralName> getSubjectAltNames() const;
  std::vector<std::string_view> getSubjectAltNames(GeneralName::Type type) const;
  std::string getSubjectAlternativeNameXml() const;

  // The e-mail alternative names joined by commas; and the subject's address, or else those.
  std::string getRfc822Name() const;
  std::string getEmailAddress() const;

  std::optional<std::string> getOcspUrl(LogBase& log) const;
  std::optional<std::string> getCrlDistributionPoint(LogBase& log) const;

  // The signature. chain_rules.h and path_validation.h say what it is worth.

  ByteView getSignatureValue() const { return m_signature; }
  std::string getSignatureAlgOid() const;
  HashId getSignatureHash() const;  // HashId::Unknown for an algorithm that is not supported.

  // Only the arithmetic: whether the key of `issuer` made the signature.
  [[nodiscard]] bool isSignedBy(const QuorvanX509& issuer, LogBase& log) const;

  // Fingerprints

  Digest getSha1Thumbprint() const;
  std::string getSha1ThumbprintHex() const;
  std::optional<std::string> getSpkiFingerprint(std::string_view hashName, std::string_view encoding,
                                                LogBase& log) const;

  // A pin set is "hash, encoding, pin, pin...".
  [[nodiscard]] bool matchesPinSet(std::string_view pinSet, LogBase& log) const;

  // Other forms

  std::string toPem() const;
  std::string getEncodedBase64() const;  // In lines of 64 characters.
  std::string getX509PkiPathV1() const;
  std::optional<std::string> getXml(LogBase& log) const;

  // The members of a JSON object, without the braces.
  void cert_appendDescriptiveJson(std::string& json) const;

protected:
  // Takes the first item of `der`, which must have the shape of a certificate.
  [[nodiscard]] bool loadX509Der(ByteView der, LogBase& log);

private:
  struct Name {
    ByteView der;
    DistinguishedName parsed;
    std::string matchKey;
  };

  static Name readName(AsnReader& in);
  void readTbsCertificate(AsnReader in);

  DataBuffer m_der;
  ByteView m_tbs;
  int m_version = 0;
  ByteView m_serial;
  ByteView m_innerAlgorithm;
  Name m_issuer;
  int64_t m_validFrom = 0;
  int64_t m_validTo = 0;
  Name m_subject;
  ByteView m_spki;
  std::string m_keyAlgorithm;
  ByteView m_keyBits;
  std::vector<X509Extension> m_extensions;
  ByteView m_signatureAlgorithm;
  ByteView m_signature;
  bool m_signatureHasUnusedBits = false;
};

}  // namespace quorvan
