/*
 * Reads, edits, signs and verifies a certificate signing request. Parsing splits the request into
 * subject, key, requested extensions and other attributes, and also keeps the original bytes.
 * Edits touch only the split parts and mark the request as changed, so the kept bytes are then out
 * of date until sign encodes the parts again and replaces them. Signer settles hash and padding
 * once, so that the key info, the algorithm identifier and the signature agree. Verification works
 * on the kept bytes and refuses to answer while an edit is unsigned.
 */
#include "pki/x509/certification_request.h"

#include <algorithm>

#include "crypto/hash/hash.h"
#include "crypto/pubkey/rsa.h"
#include "pki/asn1/algorithm_identifier.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/der_writer.h"
#include "pki/asn1/oids.h"
#include "pki/x509/signature_algorithm.h"
#include "pki/x509/x509_oids.h"

namespace quorvan {
namespace {

// The most that fits a 2048-bit key with SHA-256. A key or hash that leaves less room gets less.
constexpr int wantedPssSaltLength = 222;

// Any other hash means SHA-256, and so does SHA-1 for ECDSA.
HashId usableHash(HashId hash, KeyType keyType) {
  const bool isUsable =
      hash == HashId::Sha384 || hash == HashId::Sha512 || (hash == HashId::Sha1 && keyType == KeyType::Rsa);
  // SHA-1 thus stays SHA-1 for an RSA key but becomes SHA-256 for an EC key.
  return isUsable ? hash : HashId::Sha256;
}

// Signs with an RSA or EC key, and describes how.
class Signer {
public:
  // Starts from PKCS#1 padding for either key type, because m_padding also carries the hash, which
  // is all an EC signature takes from it. Asking for PSS with an EC key has no effect.
  Signer(const _qvPublicKey& key, const CertificationRequest::SigningOptions& options)
      : m_key{key}, m_padding{RsaSignaturePadding::pkcs1(usableHash(options.hash, key.getKeyType()))} {
    if (!options.usePss || !key.isRsa()) return;
    // PSS needs room for the hash, the salt and two more bytes. A 2048-bit key gives 256 bytes,
    // and 256 - 32 - 2 = 222 with SHA-256; with SHA-512 only 256 - 64 - 2 = 190 are left.
    const size_t saltLength = pssSaltLength(m_padding.hash, key.getBitLength(), wantedPssSaltLength);
    m_padding = RsaSignaturePadding::pss(m_padding.hash, usableHash(options.mgfHash, KeyType::Rsa),
                                         static_cast<int>(saltLength));
  }

  std::optional<DataBuffer> subjectPublicKeyInfo(LogBase& log) const {
    // For PSS the key is fetched in its short form and wrapped below under the RSASSA-PSS
    // identifier, so the request names the key itself as a PSS key. Otherwise the standard form is
    // already the complete structure.
    auto keyDer = m_key.toPubKeyDer(m_padding.isPss ? PublicKeyForm::Short : PublicKeyForm::Standard, log);
    if (!keyDer || !m_padding.isPss) return keyDer;

    DerWriter der;
    der.sequence([&] {
      AlgorithmIdentifier::generateAsn(der, oids::rsassaPss, false);
      der.bitString(*keyDer);
    });
    return der.take();
  }

  // Must describe exactly what sign does, since a verifier picks hash, padding and salt length
  // from here. Both read m_padding, which does not change after construction.
  void writeAlgorithm(DerWriter& der) const {
    if (!m_padding.isPss) {
      AlgorithmIdentifier::generateAsn(der, SignatureAlgorithm::oidFor(m_key.getKeyType(), m_padding.hash),
                                       m_key.isRsa());
      return;
    }
    der.sequence([&] { der.oid(oids::rsassaPss).sequence([&] { writePssParameters(der); }); });
  }

  std::optional<DataBuffer> sign(ByteView data, LogBase& log) const {
    // The digest must use the hash that writeAlgorithm names; usableHash has already narrowed it
    // to SHA-1, SHA-256, SHA-384 or SHA-512.
    const Digest digest = *_qvHash::doHash(data, m_padding.hash);
    if (const auto* ecc = m_key.getEccKey()) return ecc->eccSignHash(digest, SignatureForm::Der, log);
    return Rsa2::padAndSignHash(digest, m_padding, *m_key.getRsaKey(), log);
  }

private:
  void writePssParameters(DerWriter& der) const {
    const auto writeHash = [&](HashId hash) {
      AlgorithmIdentifier::generateAsn(der, _qvHash::getHashOid(hash), false);
    };
    der.context(0, [&] { writeHash(m_padding.hash); });
    // The mask function has its own hash, nested as the parameter of MGF1, and it may differ from
    // the message hash in field 0.
    der.context(1, [&] {
      der.sequence([&] {
        der.oid(oids::mgf1);
        writeHash(m_padding.mgfHash);
      });
    });
    // Field 3, the trailer, is left out and so keeps its default of 1.
    der.context(2, [&] { der.integer(m_padding.saltLength); });
  }

  // A reference, so the key must outlive the signer.
  const _qvPublicKey& m_key;
  RsaSignaturePadding m_padding;
};

void writeExtension(DerWriter& der, const X509Extension& extension) {
  der.sequence([&] {
    der.oid(extension.oid);
    // DER leaves out a value equal to its default, and the default here is false.
    if (extension.critical) der.boolean(true);
    der.octets(extension.value);
  });
}

}  // namespace

std::optional<CertificationRequest> CertificationRequest::parse(ByteView der, LogBase& log) {
  CertificationRequest request;
  AsnReader outermost{der};
  const AsnItem whole = outermost.item(Tag::Sequence);
  AsnReader in = outermost.enter(whole);
  // Keeps just the outer SEQUENCE, so bytes after it are not part of the stored request.
  request.m_der = DataBuffer{whole.encoding};

  AsnReader info = in.sequence();
  info.integer();
  request.m_subject = DistinguishedName::read(info);
  request.m_spki = DataBuffer{info.item(Tag::Sequence).encoding};

  for (auto attributes = info.optionalContext(0); attributes && !attributes->atEnd();) {
    const AsnItem item = attributes->item(Tag::Sequence);
    AsnReader attribute = attributes->enter(item);
    if (attribute.oid() != oids::extensionRequest) {
      // Kept as whole encoded items, so encodeInfo can write attributes back that this code does
      // not understand.
      request.m_otherAttributes.append(item.encoding);
    } else if (AsnReader values = attribute.set(); !values.atEnd()) {
      // Reads through a copy of the reader, so that `values` still stands at the first item for
      // readExtensions.
      request.m_extensions = DataBuffer{AsnReader{values}.item().encoding};
      readExtensions(values);
      log.logInfo("Found PKCS9 extensions..");
    }
  }

  // The algorithm and signature are only stepped over here; verifyCsr reads them again from m_der.
  in.sequence();
  in.bitString();
  in.expectEnd();
  if (!in.check(log)) return log.fail("Failed to decode DER.");
  return request;
}

bool CertificationRequest::setSubjectAttribute(std::string_view oid, AsnTag stringType,
                                               std::string_view value, LogBase& log) {
  if (!m_subject.setAttribute(oid, stringType, value, log)) return false;
  // Set only on success: a refused attribute leaves the signed bytes valid for verifyCsr.
  m_isChanged = true;
  return true;
}

std::vector<X509Extension> CertificationRequest::getExtensions() const {
  AsnReader in{m_extensions};
  return readExtensions(in);
}

void CertificationRequest::setExtension(std::string_view oid, ByteView value) {
  std::vector<X509Extension> extensions = getExtensions();
  if (const auto present = std::ranges::find(extensions, oid, &X509Extension::oid);
      present != extensions.end()) {
    // Only the value is replaced, so an extension that was critical stays critical; a new one is
    // added as not critical.
    present->value = value;
  } else {
    extensions.push_back({std::string{oid}, false, value});
  }

  DerWriter der;
  der.sequence([&] {
    for (const X509Extension& extension : extensions) writeExtension(der, extension);
  });
  // The list holds views into the old m_extensions, so the new encoding must be finished before
  // the buffer is replaced.
  m_extensions = der.take();
  m_isChanged = true;
}

DataBuffer CertificationRequest::encodeInfo(ByteView spki) const {
  DerWriter der;
  const auto writeAttributes = [&] {
    der.raw(m_otherAttributes);
    if (m_extensions.empty()) return;
    der.sequence([&] { der.oid(oids::extensionRequest).set([&] { der.raw(m_extensions); }); });
  };
  // The attributes field is written even when there are none, because PKCS#10 does not make it
  // optional.
  der.sequence(
      [&] { der.integer(0).raw(m_subject.toDer()).raw(spki).setOf(writeAttributes, Tag::context(0)); });
  return der.take();
}

bool CertificationRequest::sign(const _qvPublicKey& key, const SigningOptions& options, LogBase& log) {
  if (!key.isPrivateKey() || !(key.isRsa() || key.isEcc()))
    return log.fail("Private key must be an RSA or ECC private key.");

  const Signer signer{key, options};
  auto spki = signer.subjectPublicKeyInfo(log);
  if (!spki) return log.fail("Failed to get public key DER.");

  // The public key is part of the signed bytes, so it has to be settled first. It is passed in
  // rather than stored, and a failed signature therefore leaves the old request as it was.
  const DataBuffer info = encodeInfo(*spki);
  const auto signature = signer.sign(info, log);
  if (!signature) return log.fail("Failed to sign certificateRequestInfo.");

  DerWriter der;
  der.sequence([&] {
    // These must be the very bytes that were signed; encoding them a second time would gain
    // nothing and could break the match.
    der.raw(info);
    signer.writeAlgorithm(der);
    der.bitString(*signature);
  });
  m_der = der.take();
  m_spki = std::move(*spki);
  m_isChanged = false;
  return true;
}

std::optional<_qvPublicKey> CertificationRequest::getPublicKey(LogBase& log) const {
  if (m_spki.empty()) return log.fail("No CSR is loaded.");
  log.logData("key_type_oid", AsnReader{m_spki}.sequence().sequence().oid());
  return loadSubjectPublicKey(m_spki, log);
}

std::optional<bool> CertificationRequest::verifyCsr(LogBase& log) const {
  if (m_der.empty()) return noAnswer(log.fail("No CSR has been loaded."));
  if (m_isChanged) return noAnswer(log.fail("The request was changed after it was signed."));

  AsnReader in = AsnReader{m_der}.sequence();
  // The signature covers the tag and length too, hence the full encoding and not just the
  // contents.
  const ByteView info = in.item().encoding;
  const ByteView algorithmDer = in.item().encoding;
  const ByteView signature = in.bitString();
  log.logData("signatureAlgorithmOid", AsnReader{algorithmDer}.sequence().oid());

  const auto algorithm = SignatureAlgorithm::parse(algorithmDer, log);
  if (!algorithm || algorithm->keyType == KeyType::Dsa)
    return noAnswer(log.fail("Public key is not RSA or ECDSA."));

  const std::string kind = algorithm->keyType == KeyType::Rsa ? "RSA" : "ECDSA";
  const auto key = getPublicKey(log);
  if (!key) return noAnswer(log.fail("Invalid " + kind + " public key contained in CSR."));

  const SignatureCheck check = algorithm->verify(*key, info, signature, log);
  // The key is sound: a signature that does not decode under it is not its signature.
  if (check != SignatureCheck::Valid) {
    log.logError(kind + (check == SignatureCheck::Mismatch ? " signature does not match."
                                                           : " signature verification failed."));
    return false;
  }
  log.logInfo(kind + " signature verified.");
  return true;
}

}  // namespace quorvan
