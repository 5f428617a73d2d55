/*
 * Turns passwords into key bytes by repeated hashing, and for the encryption schemes runs the
 * cipher with them. pbes1() builds on Pbkdf1() and pbes2() on Pbkdf2(), while
 * PBEWithMD5AndTripleDES() has a derivation of its own; all three end in runCipher(), except when
 * pbes2() wraps a key. Digests reach the key through appendToKey(), which cuts the last one to
 * size. Where the caller chooses the hash, an empty digest means it cannot be used, and the
 * derivation fails.
 */
#include "crypto/cipher/pkcs5.h"

#include "core/log_base.h"
#include "crypto/cipher/block_cipher.h"
#include "crypto/cipher/crypt.h"
#include "crypto/hash/hash.h"
#include "crypto/hash/hmac.h"

namespace quorvan {
namespace {

Failure failForHash(HashId hash, LogBase& log) {
  return log.fail("No key can be derived with this hash algorithm.", "hashAlg", _qvHash::hashName(hash));
}

// Moves as much of a digest into the key as is still missing, and wipes it.
void appendToKey(DataBuffer& key, Digest& digest, size_t keySize) {
  // The key must not be longer than keySize yet, or the subtraction would wrap. For 32 bytes from
  // 20-byte digests, the first call adds 20 and the second 12.
  key.append(digest.view().first(std::min(digest.size(), keySize - key.size())));
  secureWipe(digest.data(), digest.size());
}

std::optional<DataBuffer> runCipher(CipherDirection direction, CipherId id, _qvSymSettings& settings,
                                    ByteView in, LogBase& log) {
  return direction == CipherDirection::Encrypt ? _qvCrypt::encryptAll(id, settings, in, log)
                                               : _qvCrypt::decryptAll(id, settings, in, log);
}

}  // namespace

std::optional<DataBuffer> Pkcs5::Pbkdf1(std::string_view password, const Derivation& derivation,
                                        size_t keySize, LogBase& log) {
  Hasher hasher{derivation.hash};
  Digest digest = hasher.update(passwordBytes(password)).update(derivation.salt).finish();
  if (digest.empty()) return failForHash(derivation.hash, log);

  // The digest of password and salt counts as the first iteration, so 1000 iterations mean 999
  // more rounds here.
  for (int64_t i = 1; i < derivation.iterations; ++i) digest = hasher.update(digest).finish();
  hasher.wipe();

  DataBuffer key = DataBuffer::secure();
  appendToKey(key, digest, keySize);
  return key;
}

std::optional<DataBuffer> Pkcs5::Pbkdf2(ByteView password, const Derivation& derivation, size_t keySize,
                                        LogBase& log) {
  LogContextExitor context{log, "Pbkdf2"};
  Hmac prf{derivation.hash, password};
  DataBuffer key = DataBuffer::secure();

  // Each round gives one digest's worth of key from its own chain, told apart by an index that
  // starts at 1 and follows the salt in big-endian order. A keySize of 0 gives an empty key
  // without trying the hash.
  for (uint32_t index = 1; key.size() < keySize; ++index) {
    uint8_t indexBytes[4];
    storeBe32(indexBytes, index);
    const Digest link = prf.update(derivation.salt).update(indexBytes).finish();
    if (link.empty()) return failForHash(derivation.hash, log);

    // The sum is the XOR of all links in the chain, with `link` as the first, so the cost is the
    // iteration count times the number of digests needed.
    Digest sum = prf.sumOfChain(link, derivation.iterations);
    appendToKey(key, sum, keySize);
  }
  return key;
}

std::optional<DataBuffer> Pkcs5::pbes1(CipherDirection direction, std::string_view password,
                                       const Derivation& derivation, CipherId cipher, ByteView in,
                                       LogBase& log) {
  constexpr size_t keyAndIvSize = 16;
  auto derived = Pbkdf1(password, derivation, keyAndIvSize, log);
  if (!derived) return std::nullopt;
  // Pbkdf1() may return less than was asked for; this makes sure that the key and IV views below
  // do not overlap.
  derived->resize(keyAndIvSize);

  if (cipher != CipherId::Des && cipher != CipherId::Rc2) {
    log.logInfo("Using RC2.  Underlying decryption algorithm for PBES1 must be either DES or RC2.");
    // Another cipher is replaced and not rejected, so the caller sees only the log entry.
    cipher = CipherId::Rc2;
  }

  _qvSymSettings settings{CipherMode::Cbc, derived->view().first(8), derived->view().last(8)};
  // Matches the 8 key bytes.
  settings.rc2EffectiveKeyLength = 64;
  return runCipher(direction, cipher, settings, in, log);
}

std::optional<DataBuffer> Pkcs5::pbes2(CipherDirection direction, std::string_view password,
                                       const Derivation& derivation, const Pbes2Cipher& cipher, ByteView in,
                                       LogBase& log) {
  constexpr int maxKeyBits = 2048;
  const bool encrypts = direction == CipherDirection::Encrypt;
  const bool wraps = cipher.id == CipherId::AesKeyWrap;
  if (!wraps && (cipherBlockSize(cipher.id) == 0 || cipher.id == CipherId::RetiredBlowfish)) {
    return log.fail(encrypts ? "Encryption algorithm ID is invalid for PBES2 encrypt"
                             : "Encryption algorithm ID is invalid for PBES2 decrypt");
  }

  // With no derived byte the key would be all zeros, whatever the password. No cipher reads beyond the
  // maximum.
  if (cipher.keyBits < 8) return log.fail("The PBES2 key length is too small.", "keyLength", cipher.keyBits);
  // Bits beyond a whole byte are dropped: 40 to 47 bits all derive 5 bytes. The cap also limits
  // the work, as every further digest costs a full chain of iterations.
  const auto key = Pbkdf2(passwordBytes(password), derivation, std::min(cipher.keyBits, maxKeyBits) / 8, log);
  if (!key) return std::nullopt;
  // Key wrap uses neither the mode nor the IV, so it leaves before the settings are made.
  if (wraps) return encrypts ? _qvCrypt::aesKeyWrap(*key, in, log) : _qvCrypt::aesKeyUnwrap(*key, in, log);

  _qvSymSettings settings{CipherMode::Cbc, *key, cipher.iv};
  settings.keyLength = cipher.keyBits;
  settings.rc2EffectiveKeyLength = cipher.rc2EffectiveBits;
  return runCipher(direction, cipher.id, settings, in, log);
}

std::optional<DataBuffer> Pkcs5::PBEWithMD5AndTripleDES(CipherDirection direction, std::string_view password,
                                                        ByteView salt, int64_t iterations, ByteView in,
                                                        LogBase& log) {
  LogContextExitor context{log, "PBEWithMD5AndTripleDES_decrypt"};
  if (salt.size() != 8) return log.fail("Salt must be 8 bytes.");

  // Java means to reverse the first of two equal halves, and ends up with this order.
  const uint8_t shuffled[4] = {salt[3], salt[0], salt[1], salt[3]};
  // Equal halves would give the same digest twice, and so a key that repeats itself. A salt of 1 2
  // 3 4 1 2 3 4 gets 4 1 2 4 as its first half.
  const ByteView firstHalf = equalBytes(salt.first(4), salt.last(4)) ? shuffled : salt.first(4);

  constexpr size_t keySize = 24;
  constexpr size_t ivSize = 8;
  Hasher hasher{HashId::Md5};
  DataBuffer derived = DataBuffer::secure();
  // Each half of the salt starts a separate chain, and the two MD5 digests of 16 bytes give
  // exactly the 24 bytes of key and 8 of IV. Unlike in Pbkdf1(), the password is hashed again in
  // every round.
  for (const ByteView half : {firstHalf, salt.last(4)}) {
    Digest digest = hasher.update(half).update(passwordBytes(password)).finish();
    for (int64_t i = 1; i < iterations; ++i)
      digest = hasher.update(digest).update(passwordBytes(password)).finish();
    appendToKey(derived, digest, keySize + ivSize);
  }
  hasher.wipe();

  _qvSymSettings settings{CipherMode::Cbc, derived.view().first(keySize), derived.view().last(ivSize)};
  return runCipher(direction, CipherId::TripleDes, settings, in, log);
}

std::optional<DataBuffer> Pkcs5::openSslDeriveKeyIv(HashId hash, ByteView password, ByteView salt,
                                                    size_t size, LogBase& log) {
  Hasher hasher{hash};
  DataBuffer derived = DataBuffer::secure();
  while (derived.size() < size) {
    Digest digest = hasher.update(password).update(salt).finish();
    if (digest.empty()) return failForHash(hash, log);

    // Every digest after the first also covers the one before it, ahead of password and salt. This
    // has to happen before appendToKey(), which wipes the digest.
    hasher.update(digest);
    appendToKey(derived, digest, size);
  }
  // The last digest was fed in but never finished, so the hasher still holds traces of the key.
  hasher.wipe();
  return derived;
}

}  // namespace quorvan
