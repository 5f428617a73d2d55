#pragma once

// RSA encryption and signatures (RFC 8017). Ciphertexts and signatures are big-endian and as long as the
// modulus.

#include <optional>
#include <string>
#include <string_view>

#include "crypto/hash/hash_id.h"
#include "crypto/pubkey/rsa_key.h"
#include "crypto/pubkey/signature_check.h"

namespace quorvan {

// The default is PKCS#1 v1.5.
struct RsaEncryptionPadding {
  bool isOaep = false;
  HashId hash = HashId::Sha1;
  HashId mgfHash = HashId::Sha1;
  ByteView label;

  static RsaEncryptionPadding pkcs1() { return {}; }
  static RsaEncryptionPadding oaep(HashId hash, HashId mgfHash, ByteView label = {}) {
    return {true, hash, mgfHash, label};
  }
};

// Whether the signature scheme named is PSS: "RSASSA-PSS" or "PSS" for it, "PKCS1-V1_5" or
// "RSASSA-PKCS1-V1_5" for PKCS#1 v1.5, which the empty text keeps as the default; in any case, with blanks
// around. Nothing for any other name, so that a misspelt PSS does not sign with the other scheme.
std::optional<bool> rsaSchemeIsPss(std::string_view name);
// Why a name that rsaSchemeIsPss does not take was refused, with the names it takes.
std::string rsaSchemeRefusal();

// `hash` names the digest that is signed.
struct RsaSignaturePadding {
  static constexpr int kSaltOfHashLength = -1;

  HashId hash;
  bool isPss;
  HashId mgfHash;

  // Signing shortens a salt that does not fit; verifying takes the length from the signature.
  int saltLength;

  static RsaSignaturePadding pkcs1(HashId hash) { return {hash, false, hash, 0}; }
  static RsaSignaturePadding pss(HashId hash) { return pss(hash, hash); }
  static RsaSignaturePadding pss(HashId hash, HashId mgfHash, int saltLength = kSaltOfHashLength) {
    return {hash, true, mgfHash, saltLength};
  }
};

// The length of the salt that signing will use, for callers that must declare it.
size_t pssSaltLength(HashId hash, size_t modulusBits, int wanted = RsaSignaturePadding::kSaltOfHashLength);

namespace Rsa2 {

// The bare operations on a number below the modulus. The private one is blinded and checks its own result.
std::optional<DataBuffer> publicOperation(ByteView block, const rsa_key& key, LogBase& log);
std::optional<DataBuffer> privateOperation(ByteView block, const rsa_key& key, LogBase& log);

std::optional<DataBuffer> encryptWithPadding(ByteView data, const RsaEncryptionPadding& padding,
                                             const rsa_key& key, LogBase& log);

// Every kind of bad padding takes the same time and logs the same line.
std::optional<DataBuffer> decryptWithPadding(ByteView ciphertext, const RsaEncryptionPadding& padding,
                                             const rsa_key& key, LogBase& log);

// For protocols that must not even show that PKCS#1 v1.5 padding was bad (RFC 5246, 7.4.7.1; RFC 7516, 11.5).
// The caller fills `secret` with random bytes; they are replaced if the ciphertext holds a message of that
// length.
void decryptOrKeep(ByteView ciphertext, const rsa_key& key, MutableBytes secret, LogBase& log);

std::optional<DataBuffer> padAndSignHash(ByteView digest, const RsaSignaturePadding& padding,
                                         const rsa_key& key, LogBase& log);

// Accepts exactly the given padding. A block that does not decode, as under the wrong key, is `Unusable`.
SignatureCheck verifyHash(ByteView signature, ByteView digest, const RsaSignaturePadding& padding,
                          const rsa_key& key, LogBase& log);

// As verifyHash, but a signature that does not decode is tried again in little-endian order, as CryptoAPI
// writes it.
SignatureCheck verifyHashEx(ByteView signature, ByteView digest, const RsaSignaturePadding& padding,
                            const rsa_key& key, LogBase& log);

// PSS for signers that misstate their mask hash: tries `mgfHash`, then `hash`, SHA-256 and SHA-1.
[[nodiscard]] bool verifyRsaPss(ByteView signature, ByteView digest, HashId hash, HashId mgfHash,
                                const rsa_key& key, LogBase& log);

// Type-1 padding round the bytes as they are, without a DigestInfo: signing, recovering the bytes, comparing
// them.
std::optional<DataBuffer> signSslSig(ByteView data, const rsa_key& key, LogBase& log);
std::optional<DataBuffer> unsignSslSig(ByteView signature, const rsa_key& key, LogBase& log);
SignatureCheck verifySslSig(ByteView signature, ByteView data, const rsa_key& key, LogBase& log);

}  // namespace Rsa2
}  // namespace quorvan
