/*
 * Encrypts content under a fresh random key and wraps that key once for each recipient
 * certificate, giving a complete ContentInfo. The key and IV are made first, because both the
 * algorithm's parameters and the recipients' entries are written from them. The content is
 * encrypted only when every recipient has succeeded, and the finished ciphertext is then enclosed
 * from the inside outwards.
 */
#include "pki/cms/enveloped_data_writer.h"

#include <algorithm>
#include <bit>

#include "crypto/cipher/crypt.h"
#include "crypto/random/quorvan_rand.h"
#include "pki/asn1/der_writer.h"
#include "pki/cms/cert_identifier.h"
#include "pki/cms/cms_oids.h"
#include "pki/cms/content_cipher.h"
#include "pki/cms/content_frame.h"
#include "pki/keys/public_key.h"
#include "runtime/settings.h"

namespace quorvan {
namespace {

// The lengths that RC2's parameters can state to every reader.
constexpr int rc2KeyLengths[] = {40, 56, 64, 128};

// The result is in bytes. A cipher with a fixed key size ignores `keyLength`. RC2 falls back to 16
// bytes for a length outside its list, so 100 gives 16 and 40 gives 5. For other ciphers a
// negative length becomes 0, which `newContentKey` refuses.
size_t keySizeFor(const ContentCipher& cipher, int keyLength) {
  if (cipher.keySize != 0) return cipher.keySize;
  if (cipher.id == CipherId::Rc2 && std::ranges::count(rc2KeyLengths, keyLength) == 0) return 128 / 8;
  return std::max(keyLength, 0) / 8;
}

std::optional<DataBuffer> newContentKey(const ContentCipher& cipher, int keyLength, LogBase& log) {
  constexpr size_t minKeySize = 5;
  const size_t size = keySizeFor(cipher, keyLength);
  if (size < minKeySize || size > ContentCipher::maxKeySize)
    return log.fail("The key length does not suit the cipher.", "keyLength", keyLength);

  DataBuffer key = DataBuffer::secure();
  if (!QuorvanRand::appendRandomBytes(size, key, log)) return std::nullopt;

  // The bytes of a DES key have odd parity (RFC 3370, 4.2).
  if (cipher.id == CipherId::Des) {
    // The lowest bit of a DES key byte is its parity bit, so flipping it does not change the
    // cipher's key. 0x03 has two bits set and becomes 0x02; 0x07 has three and stays.
    for (uint8_t& byte : key) byte ^= (std::popcount(byte) + 1) % 2;
  }
  return key;
}

bool buildOneRecipientInfo(ByteView contentKey, const Certificate& cert, const RsaEncryptionPadding& padding,
                           DerWriter& der, LogBase& log) {
  LogContextExitor context{log, "buildOneRecipientInfo"};
  const auto key = cert.getCertPublicKey(log);
  if (!key) return log.fail("Failed to get public key.");

  // A key that is not RSA takes the same way out as a failed encryption, and the log then names
  // its type.
  const auto encryptedKey =
      key->isRsa() ? Rsa2::encryptWithPadding(contentKey, padding, *key->getRsaKey(), log) : std::nullopt;
  if (!encryptedKey) return log.fail("Failed to RSA encrypt symmetric key.", "keyType", key->keyTypeName());

  AlgorithmIdentifier algorithm;
  algorithm.m_oid = padding.isOaep ? oids::rsaesOaep : oids::rsaEncryption;
  algorithm.m_hashAlg = padding.hash;
  algorithm.m_mgfHashAlg = padding.mgfHash;
  algorithm.m_oaepLabel.append(padding.label);

  bool isWritten = false;
  der.sequence([&] {
    // Version 0 goes with a recipient that is named by issuer and serial number.
    der.integer(0);
    issuerAndSerialAsn(der, cert);
    isWritten = algorithm.generateEncryptAsn(der, log);
    der.octets(*encryptedKey);
  });
  return isWritten;
}

}  // namespace

std::optional<DataBuffer> createPkcs7Enveloped(ByteView content, const EnvelopeParams& params, LogBase& log) {
  LogContextExitor context{log, "createPkcs7Enveloped"};
  const ContentCipher* cipher = ContentCipher::choose(params.cipher, params.keyLength, log);
  if (!cipher) return log.fail("Unsupported PKCS7 encryption algorithm");

  AlgorithmIdentifier algorithm;
  const auto key = newContentKey(*cipher, params.keyLength, log);
  if (!key || !QuorvanRand::appendRandomBytes(cipher->blockSize, algorithm.m_iv, log)) return std::nullopt;
  algorithm.m_oid = cipher->oid;
  // Taken from the key that was made and not from `params`, as the two can differ: RC2 asked for
  // 100 bits states 128.
  algorithm.m_keyLength = static_cast<uint32_t>(key->size() * 8);
  if (log.isVerbose()) algorithm.logAlgorithm(log);

  DerWriter contentHead;
  if (!algorithm.generateEncryptAsn(contentHead.oid(oids::pkcs7Data), log)) return std::nullopt;

  DerWriter head;
  // Nothing sets this back to true, so one failed recipient spoils the message, while the loop
  // goes on and logs the failures of the others too.
  bool allBuilt = true;
  head.integer(0).set([&] {
    for (const auto& cert : params.recipients) {
      if (!buildOneRecipientInfo(*key, *cert, params.keyTransport, head, log))
        allBuilt = log.fail("Failed to build RecipientInfo ASN.1");
    }
  });
  if (!allBuilt) return log.fail("Failed to build PKCS7 enveloped.");

  _qvSymSettings settings = cipher->settingsFor(algorithm, *key, Padding::Pkcs7);
  auto encrypted = _qvCrypt::encryptAll(cipher->id, settings, content, log);
  if (!encrypted) return log.fail("Symmetric encryption of data failed.");
  log.logDataLong("symmetricEncryptedDataSize", std::ssize(*encrypted));

  // The first sequence puts the content type and cipher before the ciphertext, the second puts the
  // version and recipients before that.
  return ContentFrame{std::move(*encrypted), Tag::context(0), QvSettings::usePkcsConstructedEncoding}
      .enclose(Tag::Sequence, contentHead.bytes())
      .enclose(Tag::Sequence, head.bytes())
      .takeContentInfo(oids::envelopedData);
}

}  // namespace quorvan
