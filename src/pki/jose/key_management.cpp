/*
 * Creates, wraps and recovers the content encryption key (CEK) of a JWE. A recipient's "alg" is
 * looked up in a constant table, and the scheme found there selects the code that runs. Encrypting
 * settles on one CEK, wraps it for the recipients in index order and appends each result to the
 * message; decrypting deals with one recipient at a time. GCM key wrapping also edits the headers,
 * so the protected header must be encoded after `getEncryptedCEKs` has run, not before.
 */
#include "pki/jose/key_management.h"

#include "core/numbers.h"
#include "crypto/cipher/aead.h"
#include "crypto/cipher/crypt.h"
#include "crypto/cipher/pkcs5.h"
#include "crypto/pubkey/rsa.h"
#include "crypto/random/quorvan_rand.h"

namespace quorvan::jose {
namespace {

using Bytes = std::optional<DataBuffer>;

constexpr size_t gcmIvSize = 12;
// The count is read from the message when decrypting, so without a limit the sender would decide
// how long the key derivation runs.
constexpr int64_t maxIterations = 999'000;

enum class Scheme : uint8_t { Direct, RsaPkcs1, RsaOaep, KeyWrap, GcmKeyWrap, Pbes2 };

// The wrap key size is in bytes and stays 0 for the schemes that use no AES wrapping key. The
// default hash, SHA-1, is the one that plain RSA-OAEP uses.
struct KeyAlgorithm {
  std::string_view name;
  Scheme scheme;
  size_t wrapKeySize = 0;
  HashId hash = HashId::Sha1;
};

constexpr KeyAlgorithm algorithms[] = {
    {"dir", Scheme::Direct},
    {"RSA1_5", Scheme::RsaPkcs1},
    {"RSA-OAEP", Scheme::RsaOaep},
    {"RSA-OAEP-256", Scheme::RsaOaep, 0, HashId::Sha256},
    {"RSA-OAEP-384", Scheme::RsaOaep, 0, HashId::Sha384},
    {"RSA-OAEP-512", Scheme::RsaOaep, 0, HashId::Sha512},
    {"A128KW", Scheme::KeyWrap, 16},
    {"A192KW", Scheme::KeyWrap, 24},
    {"A256KW", Scheme::KeyWrap, 32},
    {"A128GCMKW", Scheme::GcmKeyWrap, 16},
    {"A192GCMKW", Scheme::GcmKeyWrap, 24},
    {"A256GCMKW", Scheme::GcmKeyWrap, 32},
    {"PBES2-HS256+A128KW", Scheme::Pbes2, 16, HashId::Sha256},
    {"PBES2-HS384+A192KW", Scheme::Pbes2, 24, HashId::Sha384},
    {"PBES2-HS512+A256KW", Scheme::Pbes2, 32, HashId::Sha512},
};

const KeyAlgorithm* algorithmOf(uint32_t index, const JweHeaders& headers, LogBase& log) {
  // A missing and a blank alg both end up as the empty string and give the same error.
  const std::string alg = headers.ofRecipient(index, "alg").value_or("");
  if (alg.empty()) return log.fail("No alg specified for recipient", "recipientIndex", index);

  for (const KeyAlgorithm& algorithm : algorithms) {
    if (algorithm.name == alg) return &algorithm;
  }
  return log.fail("Unsupported alg", "alg", alg);
}

Bytes randomKey(size_t size, LogBase& log) {
  DataBuffer key = DataBuffer::secure();
  if (!QuorvanRand::appendRandomBytes(size, key, log)) return log.fail("Failed to generate random CEK.");
  return key;
}

Bytes directKey(const RecipientKeys& keys, LogBase& log) {
  // Slot 0 is read whatever the recipient's index, since a direct key goes with a single
  // recipient. The key's size is not checked here; ContentCipher compares it with the "enc" value
  // before using it.
  if (const DataBuffer* const key = keys.wrappingKeys.at(0)) return *key;
  return log.fail(
      "If using direct AES encryption, the AES content encryption key (CEK) should be set as the 1st "
      "wrapping key.");
}

// One recipient, with the steps that encrypting and decrypting its key have in common.
struct Recipient {
  uint32_t index;
  const KeyAlgorithm& algorithm;
  const RecipientKeys& keys;
  const JweHeaders& headers;
  LogBase& log;

  std::optional<std::string> parameter(std::string_view name, std::string_view meaning) const {
    std::optional<std::string> value = headers.ofRecipient(index, name);
    // The lookup prefers the recipient's own header and falls back to the shared ones, so a
    // parameter such as "p2s" may stand in any of them.
    if (value) return value;

    const std::string text{name};
    return log.fail("The " + text + " header parameter is missing.  (The " + text +
                    " parameter specifies the " + std::string{meaning} + ".)");
  }

  Bytes bytesParameter(std::string_view name, std::string_view meaning) const {
    const std::optional<std::string> encoded = parameter(name, meaning);
    return encoded ? decodeBase64Url(*encoded, log) : std::nullopt;
  }

  const rsa_key* rsaKey(const Slots<_qvPublicKey>& slots, std::string_view missing) const {
    const _qvPublicKey* const key = slots.at(index);
    if (!key) return log.fail(missing, "recipientIndex", index);
    if (!key->isRsa()) return log.fail("Not an RSA key.");
    return key->getRsaKey();
  }

  const DataBuffer* wrappingKey(std::string_view missing) const {
    const DataBuffer* const key = keys.wrappingKeys.at(index);
    if (!key) return log.fail(missing, "recipientIndex", index);
    // The size must match exactly: A192KW takes a 24-byte key and refuses a 32-byte one, although
    // AES itself would accept it.
    if (key->size() == algorithm.wrapKeySize) return key;

    log.logError(algorithm.scheme == Scheme::KeyWrap
                     ? "Content encryption AES wrap key size does not match the alg."
                     : "Content encryption AES GCM wrap key size does not match the alg.");
    log.logDataLong("recipientIndex", index);
    // The size is logged in bits, so that 24 bytes show as 192, the number in the alg's name.
    log.logDataLong("wrapKeySize", static_cast<int64_t>(8 * algorithm.wrapKeySize));
    log.logData("alg", algorithm.name);
    return nullptr;
  }

  // The salt starts with the algorithm's name and a zero byte (RFC 7518, 4.8.1.1), unless it is `bare`.
  Bytes keyFromPassword(bool bare) const {
    const DataBuffer* const password = keys.passwords.at(index);
    if (!password) return log.fail("PBES2 password missing for recipient.", "recipientIndex", index);

    const Bytes given = bytesParameter("p2s", "salt for PBES2 key encryption");
    // The count is looked up only once the salt has been read, so a message that lacks both gets
    // one error, about the salt.
    const auto count = given ? parameter("p2c", "iteration count for PBES2 key encryption") : std::nullopt;
    if (!count) return std::nullopt;

    // Text that is not a number becomes 0, which the range check below refuses. Counts from 1 to
    // 999000 pass.
    const int64_t iterations = parseNumber<int64_t>(*count).value_or(0);
    if (iterations < 1 || iterations > maxIterations) {
      return log.fail("The iteration count is not a reasonable value.", "iterationCount", *count);
    }

    // The zero byte is added as a character, because a "\0" literal would append nothing. For
    // PBES2-HS256+A128KW the name has 18 bytes, so a 16-byte "p2s" gives a salt of 18 + 1 + 16 =
    // 35 bytes.
    const std::string salt = (bare ? "" : std::string{algorithm.name} + '\0').append(given->text());
    // The derived key has the size that the alg's AES key wrap needs, so it can be used without a
    // further size check.
    return Pkcs5::Pbkdf2(*password, {algorithm.hash, asBytes(salt), iterations}, algorithm.wrapKeySize, log);
  }
};

Bytes getRsaEncryptedCEK(const Recipient& to, ByteView cek) {
  const rsa_key* const key = to.rsaKey(to.keys.publicKeys, "RSA public key missing for recipient.");
  if (!key) return std::nullopt;

  // The first value chooses OAEP over PKCS #1 v1.5. The same hash serves for the label and the
  // mask.
  const RsaEncryptionPadding padding{to.algorithm.scheme == Scheme::RsaOaep, to.algorithm.hash,
                                     to.algorithm.hash};
  return Rsa2::encryptWithPadding(cek, padding, *key, to.log);
}

Bytes getKeyWrappedEncryptedCEK(const Recipient& to, ByteView cek) {
  const DataBuffer* const key = to.wrappingKey("AES wrap key missing for recipient.");
  return key ? _qvCrypt::aesKeyWrap(*key, cek, to.log) : std::nullopt;
}

// A nonce must never repeat under a key, so the caller's "iv" is not used.
Bytes getGcmWrappedEncryptedCEK(const Recipient& to, ByteView cek, Header& recipientHeader) {
  const DataBuffer* const key = to.wrappingKey("AES GCM wrap key missing for recipient.");
  DataBuffer iv;
  if (!key || !QuorvanRand::appendRandomBytes(gcmIvSize, iv, to.log)) return std::nullopt;

  auto sealed = _qvCrypt::aesGcmEncrypt(*key, iv, {}, cek, to.log);
  if (!sealed) return std::nullopt;

  // The IV and tag belong to this one wrapping, so they go into the recipient's own header.
  // `unwrapGcmCEK` reads them back through `bytesParameter`, and unwrapping fails without them.
  recipientHeader.set("iv", encodeBase64Url(iv));
  recipientHeader.set("tag", encodeBase64Url(sealed->tag));
  return std::move(sealed->cipherText);
}

Bytes getPbes2EncryptedCEK(const Recipient& to, ByteView cek) {
  // New messages get the standard salt. The bare one is tried only when decrypting.
  const Bytes key = to.keyFromPassword(false);
  return key ? _qvCrypt::aesKeyWrap(*key, cek, to.log) : std::nullopt;
}

// `headers` is the same object that `to.headers` refers to, passed again because GCM key wrapping
// has to change it.
Bytes encryptKey(const Recipient& to, ByteView cek, JweHeaders& headers) {
  switch (to.algorithm.scheme) {
    // The empty buffer is a success: it becomes the empty encrypted key that direct encryption
    // calls for. An empty optional would mean failure.
    case Scheme::Direct: return DataBuffer{};
    case Scheme::KeyWrap: return getKeyWrappedEncryptedCEK(to, cek);
    case Scheme::Pbes2: return getPbes2EncryptedCEK(to, cek);
    case Scheme::GcmKeyWrap:
      // A parameter may stand in one header only.
      for (std::optional<Header>* shared : {&headers.sharedProtected, &headers.sharedUnprotected}) {
        if (!*shared) continue;
        (*shared)->remove("iv");
        (*shared)->remove("tag");
      }
      // The recipient may not have a header yet, so one is created here to take the IV and tag.
      return getGcmWrappedEncryptedCEK(to, cek, headers.recipients.getOrCreate(to.index));
    // The two RSA schemes end up here, and the padding is chosen from the scheme inside.
    default: return getRsaEncryptedCEK(to, cek);
  }
}

Bytes decryptRsaCEK(const Recipient& from, ByteView encrypted, size_t cekSize) {
  const rsa_key* const key = from.rsaKey(from.keys.privateKeys, "RSA private key missing for recipient.");
  if (!key) return std::nullopt;

  // Bad padding must look like a bad tag, so it leads to a random key (RFC 7516, 11.5).
  if (from.algorithm.scheme == Scheme::RsaPkcs1) {
    // The random key is made first, at the size that the content cipher expects, and stays in
    // place if the padding is bad. The caller then sees no error here, only a tag that does not
    // match when the content is decrypted.
    Bytes cek = randomKey(cekSize, from.log);
    if (cek) Rsa2::decryptOrKeep(encrypted, *key, *cek, from.log);
    return cek;
  }

  const HashId hash = from.algorithm.hash;
  Bytes cek = Rsa2::decryptWithPadding(encrypted, RsaEncryptionPadding::oaep(hash, hash), *key, from.log);
  // Only SHA-256 gets a second try, with another mask hash. For the other hashes the first result
  // is final.
  if (cek || hash != HashId::Sha256) return cek;

  // Java's default for RSA-OAEP-256 keeps SHA-1 in the mask.
  return Rsa2::decryptWithPadding(encrypted, RsaEncryptionPadding::oaep(hash, HashId::Sha1), *key, from.log);
}

constexpr std::string_view noUnwrapKey = "No wrap/unwrap key was provided at the given index.";

Bytes keyUnwrapCEK(const Recipient& from, ByteView encrypted) {
  const DataBuffer* const key = from.wrappingKey(noUnwrapKey);
  return key ? _qvCrypt::aesKeyUnwrap(*key, encrypted, from.log) : std::nullopt;
}

Bytes unwrapGcmCEK(const Recipient& from, ByteView encrypted) {
  LogBase& log = from.log;
  const DataBuffer* const key = from.keys.wrappingKeys.at(from.index);
  if (!key) return log.fail(noUnwrapKey, "index", from.index);

  // Both parameters are fetched before either is tested, so the log names each one that is
  // missing.
  const Bytes iv = from.bytesParameter("iv", "IV for AES GCM key encryption");
  const Bytes tag = from.bytesParameter("tag", "authenticated tag for AES GCM key encryption/decryption");
  if (!iv || !tag) return std::nullopt;
  // The IV comes from the message, so its size is checked before the cipher sees it. For example,
  // an 8-byte IV is refused here.
  if (iv->size() != gcmIvSize) {
    return log.fail("The AES GCM iv header parameter must be exactly 12 bytes (96 bits)", "ivLen",
                    std::ssize(*iv));
  }
  if (tag->size() != Aead::tagSize)
    return log.fail("The tag has the wrong size.", "tagSize", std::ssize(*tag));
  return _qvCrypt::aesGcmDecrypt(*key, *iv, {}, encrypted, *tag, log);
}

// There are stored messages whose salt lacks the algorithm's name.
Bytes decryptPbes2CEK(const Recipient& from, ByteView encrypted) {
  // A failed first unwrap is expected for messages with the bare salt, so its errors go to a log
  // that drops them. The second try reports to the real log.
  LogNull firstTry;
  Bytes key = from.keyFromPassword(false);
  if (!key) return std::nullopt;
  // AES key unwrap checks its own result, so a key derived from the wrong salt gives a failure and
  // not a wrong CEK. That is what makes trying two salts possible.
  if (Bytes cek = _qvCrypt::aesKeyUnwrap(*key, encrypted, firstTry)) return cek;

  // This runs the whole derivation again, so a wrong password costs twice the iteration count.
  key = from.keyFromPassword(true);
  return key ? _qvCrypt::aesKeyUnwrap(*key, encrypted, from.log) : std::nullopt;
}

}  // namespace

// On failure, the keys wrapped for earlier recipients and any header changes stay in `jwe`, so the
// caller must not go on using it.
Bytes getEncryptedCEKs(size_t cekSize, const RecipientKeys& keys, JweMessage& jwe, LogBase& log) {
  LogContextExitor context{log, "getEncryptedCEKs"};
  const uint32_t count = keys.recipientCount();
  Bytes cek = randomKey(cekSize, log);

  // If no random key could be made, the loop is skipped and the empty result is returned as the
  // failure.
  for (uint32_t index = 0; cek && index < count; ++index) {
    const KeyAlgorithm* const algorithm = algorithmOf(index, jwe.headers, log);
    if (!algorithm) return std::nullopt;

    if (algorithm->scheme == Scheme::Direct) {
      // The check stands inside the loop, so it holds wherever "dir" turns up: with two recipients
      // it also fails when only the second one asks for it.
      if (count > 1) return log.fail("Direct encryption allows only one recipient.");
      // The caller's key takes the place of the random one and is what this function returns, so
      // the content is encrypted under it.
      cek = directKey(keys, log);
    }
    Bytes encrypted =
        cek ? encryptKey({index, *algorithm, keys, jwe.headers, log}, *cek, jwe.headers) : std::nullopt;
    if (!encrypted) return std::nullopt;
    // Keys are appended in index order, so the list must be empty on entry for entry i to belong
    // to recipient i.
    jwe.body.encryptedKeys.push_back(std::move(*encrypted));
  }
  return cek;
}

// `cekSize` matters only for RSA1_5, where it sets the length of the random key that stands in
// after bad padding. The other schemes return whatever size they recover.
Bytes decryptContentEncryptionKey(uint32_t index, size_t cekSize, const RecipientKeys& keys,
                                  const JweHeaders& headers, ByteView encryptedKey, LogBase& log) {
  LogContextExitor context{log, "decryptContentEncryptionKey"};
  const KeyAlgorithm* const algorithm = algorithmOf(index, headers, log);
  if (!algorithm) return std::nullopt;

  const Recipient from{index, *algorithm, keys, headers, log};
  switch (algorithm->scheme) {
    case Scheme::Direct:
      log.logInfo("Using direct CEK...");
      // With a direct key there is nothing to unwrap, so an encrypted key that is present
      // contradicts the alg and the message is refused instead of the key being ignored.
      if (!encryptedKey.empty()) return log.fail("Direct encryption has no encrypted key.");
      return directKey(keys, log);
    case Scheme::KeyWrap: log.logInfo("AES Key Unwrap CEK..."); return keyUnwrapCEK(from, encryptedKey);
    case Scheme::GcmKeyWrap: log.logInfo("AES GCM Decrypt CEK..."); return unwrapGcmCEK(from, encryptedKey);
    case Scheme::Pbes2: log.logInfo("PBES2 Decrypt CEK..."); return decryptPbes2CEK(from, encryptedKey);
    // As in `encryptKey`, the default case is the two RSA schemes.
    default: log.logInfo("RSA Decrypt CEK..."); return decryptRsaCEK(from, encryptedKey, cekSize);
  }
}

}  // namespace quorvan::jose
