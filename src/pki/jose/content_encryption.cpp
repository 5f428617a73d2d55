/*
 * Encrypts and decrypts the content of a JWE under a content encryption key, with AES-GCM or with
 * AES-CBC and an HMAC tag. A caller looks up an "enc" value in a constant table and works through
 * the entry it gets, whose macHash decides which of the two paths runs. Both directions check the
 * key size first, because the later steps split the key in half or hand it to the cipher without
 * looking at its length. Encryption fills a SealedContent, and decryption takes the same three
 * fields back.
 */
#include "pki/jose/content_encryption.h"

#include "crypto/cipher/aead.h"
#include "crypto/cipher/crypt.h"
#include "crypto/cipher/padding.h"
#include "crypto/hash/hmac.h"
#include "crypto/random/quorvan_rand.h"

namespace quorvan::jose {
namespace {

constexpr size_t gcmIvSize = 12;
constexpr size_t blockSize = 16;

// For the CBC entries the key size counts both halves: A128CBC-HS256 needs 32 bytes, 16 for the
// MAC and 16 for AES. The table lives as long as the program, so the pointers that `find` returns
// stay valid.
constexpr ContentCipher ciphers[] = {
    {"A128CBC-HS256", 32, HashId::Sha256},
    {"A192CBC-HS384", 48, HashId::Sha384},
    {"A256CBC-HS512", 64, HashId::Sha512},
    {"A128GCM", 16},
    {"A192GCM", 24},
    {"A256GCM", 32},
};

size_t ivSize(const ContentCipher& cipher) {
  return cipher.macHash ? blockSize : gcmIvSize;
}

bool checkKeySize(const ContentCipher& cipher, ByteView key, LogBase& log) {
  return key.size() == cipher.keySize ||
         log.fail("Need " + std::to_string(cipher.keySize) + "-byte CEK for " + std::string{cipher.name});
}

// The first half of the key is for the MAC, and the second for AES (RFC 7518, 5.2.2.1).
DataBuffer cbcTag(HashId hash, ByteView key, ByteView authenticated, const SealedContent& sealed) {
  std::array<uint8_t, 8> authenticatedBits;
  // The MAC ends with the length in bits, as eight big-endian bytes: 20 authenticated bytes are
  // written as 160. This fixes where the authenticated data stops and the IV begins.
  storeBe64(authenticatedBits.data(), 8 * authenticated.size());

  Hmac mac{hash, key.first(key.size() / 2)};
  const Digest whole = mac.update(authenticated)
                           .update(sealed.iv)
                           .update(sealed.ciphertext)
                           .update(authenticatedBits)
                           .finish();
  // Only half of the MAC becomes the tag. With a 32-byte key that is the first 16 of the 32 bytes
  // that SHA-256 gives.
  return DataBuffer{ByteView{whole}.first(key.size() / 2)};
}

_qvSymSettings cbcSettings(ByteView key, ByteView iv, Padding padding) {
  return {CipherMode::Cbc, key.last(key.size() / 2), iv, padding};
}

}  // namespace

const ContentCipher* ContentCipher::find(std::string_view enc, LogBase& log) {
  for (const ContentCipher& cipher : ciphers) {
    if (cipher.name == enc) return &cipher;
  }
  return log.fail("Unsupported enc", "enc", enc);
}

std::optional<SealedContent> ContentCipher::encryptContent(ByteView key, ByteView authenticated,
                                                           ByteView plaintext, LogBase& log) const {
  LogContextExitor context{log, "encryptContent"};
  SealedContent sealed;
  if (!checkKeySize(*this, key, log) || !QuorvanRand::appendRandomBytes(ivSize(*this), sealed.iv, log)) {
    return std::nullopt;
  }

  if (!macHash) {
    // GCM does not pad, so the ciphertext is exactly as long as the plaintext and the room for it
    // can be made before sealing.
    uint8_t* const out = sealed.ciphertext.extend(plaintext.size()).data();
    sealed.tag.append(Aead::aesGcm(key)->seal(sealed.iv, authenticated, plaintext, out));
    return sealed;
  }

  _qvSymSettings settings = cbcSettings(key, sealed.iv, Padding::Pkcs7);
  std::optional<DataBuffer> ciphertext = _qvCrypt::encryptAll(CipherId::Aes, settings, plaintext, log);
  if (!ciphertext) return std::nullopt;

  sealed.ciphertext = std::move(*ciphertext);
  // The MAC covers the IV and the ciphertext, so both must already be in `sealed` here.
  sealed.tag = cbcTag(*macHash, key, authenticated, sealed);
  return sealed;
}

std::optional<DataBuffer> ContentCipher::decryptContent(ByteView key, ByteView authenticated,
                                                        const SealedContent& sealed, LogBase& log) const {
  LogContextExitor context{log, "decryptContent"};
  if (!checkKeySize(*this, key, log)) return std::nullopt;
  if (sealed.iv.size() != ivSize(*this))
    return log.fail("The IV has the wrong size.", "ivSize", std::ssize(sealed.iv));

  if (!macHash) {
    if (sealed.tag.size() != Aead::tagSize) {
      return log.fail("The tag has the wrong size.", "tagSize", std::ssize(sealed.tag));
    }
    return _qvCrypt::aesGcmDecrypt(key, sealed.iv, authenticated, sealed.ciphertext, sealed.tag, log);
  }

  // The tag is compared before anything is decrypted, so altered ciphertext never reaches the
  // padding check, whose answer would tell something about the plaintext.
  if (!constantTimeEqual(cbcTag(*macHash, key, authenticated, sealed), sealed.tag)) {
    return log.fail("The HMAC auth tag does not match.");
  }
  // The cipher is told to leave the padding in place; `removePadding` then checks it and cuts it
  // off.
  const _qvSymSettings settings = cbcSettings(key, sealed.iv, Padding::None);
  std::optional<DataBuffer> plaintext = _qvCrypt::decryptAll(CipherId::Aes, settings, sealed.ciphertext, log);
  if (plaintext && !removePadding(*plaintext, Padding::Pkcs7, blockSize))
    return log.fail("The padding is malformed.");
  return plaintext;
}

}  // namespace quorvan::jose
