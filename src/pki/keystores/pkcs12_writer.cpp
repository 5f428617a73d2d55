/*
 * Serializes a container as a PKCS#12 file, from the inside out. Each key is shrouded in a bag of
 * its own and each certificate gets a bag; the two groups become two content infos, one plain and
 * one encrypted, which form the authenticated safe. The MAC is computed over the finished bytes of
 * that safe, so it comes last. A failure at any step gives no output at all.
 */
#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "crypto/hash/hash.h"
#include "crypto/random/quorvan_rand.h"
#include "pki/asn1/algorithm_identifier.h"
#include "pki/asn1/der_writer.h"
#include "pki/asn1/oids.h"
#include "pki/keys/key_cipher_names.h"
#include "pki/keys/password_encryption.h"
#include "pki/keys/password_forms.h"
#include "pki/keys/pkcs8.h"
#include "pki/keystores/pkcs12.h"
#include "pki/keystores/pkcs12_format.h"
#include "runtime/settings.h"

namespace quorvan {

using namespace pkcs12;

namespace {

constexpr int version = 3;
// Used for the encryption schemes and for the MAC alike.
constexpr uint32_t iterations = 2000;
constexpr size_t macSaltSize = 20;
constexpr size_t segmentSize = 1024;

// Selects the rule in freshScheme. In the legacy order, Certificates also stands for the encrypted
// content that holds the key bags.
enum class Content { Keys, Certificates };

// Everything that is encrypted gets a salt and an IV of its own. Certificates, being public, keep the
// PKCS#12 scheme that old systems read; keys get it only when the caller asked for it. The setters take
// only the names of key_cipher_names.h; another name is one that loading found (the OID of a scheme that is
// only read, a cipher such as "des-cbc", a PRF such as "hmacWithMd5"), and means the default.
std::optional<AlgorithmIdentifier> freshScheme(const Pkcs12::Algorithms& chosen, Content content,
                                               LogBase& log) {
  const KeyCipherName* const scheme = findKeyCipherName(chosen.algorithmId, KeyCipherName::Kind::PfxScheme);
  // With the default settings, certificates get triple DES and keys get PBES2. An algorithmId that
  // names PBES2 gives PBES2 to both, and keysUnderAlgorithmId with the default algorithmId gives
  // triple DES to both.
  const bool pkcs12Scheme = !(scheme && scheme->oid == oids::pbes2) &&
                            (content == Content::Certificates || chosen.keysUnderAlgorithmId);
  if (pkcs12Scheme) return newPbeScheme(oids::pbeWithShaAnd3KeyTripleDes, iterations, log);

  const KeyCipherName* const cipher = findKeyCipherName(chosen.pbes2CryptAlg, KeyCipherName::Kind::Cipher);
  const KeyCipherName* const prf = findKeyCipherName(chosen.pbes2HmacAlg, KeyCipherName::Kind::Prf);
  return newPbes2Scheme(cipher ? cipher->oid : oids::aes256Cbc, prf ? prf->oid : oids::hmacWithSha256,
                        iterations, log);
}

DataBuffer writeCertSafeContents(const CertList& certs) {
  DerWriter der;
  der.sequence([&] {
    for (const Ref<Certificate>& cert : certs) {
      der.sequence([&] {
        der.oid(certBagOid).context(0, [&] {
          der.sequence([&] { der.oid(x509CertificateOid).context(0, [&] { der.octets(cert->getDer()); }); });
        });
        // The attribute set is optional in a bag and is left out when there is nothing to put in
        // it.
        if (const SafeBagAttributes attributes = cert->getBagAttributes(); hasAnyAttr(attributes)) {
          addSafeBagAttrsToAsn(attributes, der);
        }
      });
    }
  });
  return der.take();
}

std::optional<DataBuffer> writePrivateKeySafeContents(const Pkcs12& container, std::string_view password,
                                                      LogBase& log) {
  // The bags are collected outside a sequence() call, because a return inside its lambda would
  // leave only the lambda and not this function.
  DerWriter bags;
  for (const UnshroudedKey2& each : container.keys()) {
    const std::optional<DataBuffer> plain = each.key.toPrivKeyDer(PrivateKeyForm::Pkcs8, log);
    if (!plain) return log.fail("Failed to create PKCS8 formatted private key.");

    // Made anew in each round, so no two keys share a salt or an IV.
    const std::optional<AlgorithmIdentifier> scheme = freshScheme(container.algorithms, Content::Keys, log);
    const std::optional<DataBuffer> shrouded =
        scheme ? Pkcs8::encapsulate(*scheme, *plain, password, log) : std::nullopt;
    if (!shrouded) return log.fail("Failed to encrypt PKCS8 private key.");

    bags.sequence([&] {
      // The shrouded key is already complete DER and goes in unchanged.
      bags.oid(shroudedKeyBagOid).context(0, [&] { bags.raw(*shrouded); });
      addSafeBagAttrsToAsn(each.attributes, bags);
    });
  }

  DerWriter der;
  return der.sequence([&] { der.raw(bags.bytes()); }).take();
}

void writeDataContentInfo(DerWriter& der, ByteView content, bool inSegments) {
  const auto writeSegments = [&] {
    // Content of 2500 bytes gives segments of 1024, 1024 and 452 bytes.
    for (size_t at = 0; at < content.size(); at += segmentSize) {
      der.octets(content.subspan(at, std::min(segmentSize, content.size() - at)));
    }
  };
  der.sequence([&] {
    der.oid(oids::pkcs7Data).context(0, [&] {
      inSegments ? der.constructed(Tag::OctetString, writeSegments) : der.octets(content);
    });
  });
}

bool writeEncryptedDataContentInfo(DerWriter& der, ByteView content, const Pkcs12::Algorithms& chosen,
                                   std::string_view password, LogBase& log) {
  // In the legacy order this holds the key bags, which are shrouded already.
  const std::optional<AlgorithmIdentifier> scheme = freshScheme(chosen, Content::Certificates, log);
  const std::optional<DataBuffer> encrypted =
      scheme ? passwordEncryptData(*scheme, content, password, log) : std::nullopt;
  DerWriter algorithm;
  // scheme may be dereferenced here, since encrypted has a value only if scheme has one. Nothing
  // has gone into der yet, so a failure leaves it as it was.
  if (!encrypted || !scheme->generateEncryptAsn(algorithm, log)) return false;

  const auto writeEncryptedData = [&] {
    // The 0 is the version of EncryptedData. The ciphertext carries context tag 0 in place of the
    // octet string tag, which is how decryptContent reads it.
    der.integer(0).sequence(
        [&] { der.oid(oids::pkcs7Data).raw(algorithm.bytes()).octets(encrypted->view(), Tag::context(0)); });
  };
  der.sequence([&] { der.oid(encryptedDataOid).context(0, [&] { der.sequence(writeEncryptedData); }); });
  return true;
}

// The keys, already shrouded, go into plain data, and the certificates are encrypted. "LegacyOrder" swaps
// these.
std::optional<DataBuffer> writeAuthenticatedSafe(const Pkcs12& container, std::string_view password,
                                                 LogBase& log) {
  const bool legacy = log.hasOption("LegacyOrder");
  // A copy, so that reversing it leaves the container's own order alone.
  CertList certs = container.certs();
  if (legacy) std::reverse(certs.begin(), certs.end());

  std::optional<DataBuffer> plain;
  // Without keys, plain stays empty and no content info is written for them.
  if (!container.keys().empty() && !(plain = writePrivateKeySafeContents(container, password, log)))
    return std::nullopt;
  std::optional<DataBuffer> encrypted = writeCertSafeContents(certs);
  // From here on plain holds the certificates and encrypted the key bags, if there are any.
  if (legacy) std::swap(plain, encrypted);

  DerWriter der;
  // Carries the result out of the lambda, which cannot return from this function. On failure der
  // is incomplete and is dropped.
  bool written = true;
  der.sequence([&] {
    if (plain) writeDataContentInfo(der, *plain, QvSettings::usePkcsConstructedEncoding);
    if (encrypted)
      written = writeEncryptedDataContentInfo(der, *encrypted, container.algorithms, password, log);
  });
  return written ? std::optional{der.take()} : std::nullopt;
}

}  // namespace

std::optional<DataBuffer> Pkcs12::pkcs12ToDb(std::string_view password, LogBase& log) const {
  LogContextExitor context{log, "pkcs12ToDb"};
  // Keys are optional, but at least one certificate is required.
  if (m_certs.empty()) return log.fail("No certificates are contained within this PKCS12.");

  const std::optional<DataBuffer> authenticatedSafe = writeAuthenticatedSafe(*this, password, log);
  if (!authenticatedSafe) return log.fail("Failed to write AuthenticatedSafe");

  DataBuffer salt;
  if (!QuorvanRand::appendRandomBytes(macSaltSize, salt, log)) return std::nullopt;
  // The MAC is made with the first form of the password; the reader tries every form, so it finds
  // this one.
  const Digest mac =
      computeMac(*authenticatedSafe, pkcs12PasswordForms(password).front(), {HashId::Sha1, salt, iterations});

  DerWriter der;
  der.sequence([&] {
    der.integer(version);
    // Wraps the very bytes that the MAC was computed over. They must not be encoded again between
    // the two steps.
    writeDataContentInfo(der, *authenticatedSafe, false);
    der.sequence([&] {
      der.sequence([&] {
        AlgorithmIdentifier::generateAsn(der, _qvHash::getHashOid(HashId::Sha1), false);
        der.octets(mac.view());
      });
      // Salt and count are stored beside the digest because a reader needs both to derive the MAC
      // key again. The count has to be written, as a missing one is read as 1.
      der.octets(salt.view()).integer(iterations);
    });
  });
  return der.take();
}

}  // namespace quorvan
