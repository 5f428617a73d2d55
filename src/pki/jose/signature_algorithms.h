#pragma once

#include "crypto/hash/hash.h"
#include "pki/keys/public_key.h"

// The signatures and MACs of JSON Web Algorithms (RFC 7518, section 3).
namespace quorvan::jose {

enum class Family : uint8_t { Hmac, Rsa, RsaPss, Ecdsa, EdDsa };

struct SignatureAlgorithm {
  std::string_view name;
  Family family;
  HashId hash;
  size_t curveSize = 0;    // In bytes.
  std::string_view curve;  // Its JWK name, where `Jws` signs on this curve only.
};

// An "alg" as it is compared: in lower case and without surrounding blanks.
std::string normalizedAlg(std::string_view alg);

// Takes a normalized name; null for an unknown one. Some services name RSA by a URI with the digest in it,
// such as "...#rsa-sha256". Those are found too, and have no `name`.
const SignatureAlgorithm* findSignatureAlgorithm(std::string_view alg);

// Null for an empty key, whose MAC anyone can make: no token is signed or verified with one, though RFC
// 7518 section 3.2 asks for a key as long as the hash and shorter ones are taken as they are.
std::optional<Digest> computeMac(const SignatureAlgorithm& algorithm, ByteView key,
                                 std::string_view signingInput, LogBase& log);

// Both refuse a key whose kind or curve does not fit the algorithm: the check cannot run. With a key that
// fits, a signature that is not its own, whatever its form, is a mismatch.
std::optional<DataBuffer> signWithKey(const SignatureAlgorithm& algorithm, const _qvPublicKey& key,
                                      std::string_view signingInput, LogBase& log);
SignatureCheck verifyWithKey(const SignatureAlgorithm& algorithm, const _qvPublicKey& key,
                             std::string_view signingInput, ByteView signature, LogBase& log);

}  // namespace quorvan::jose
