/*
 * Generates, checks and uses DSA keys, and verifies signatures that come bare or in an SSH blob.
 * Functions that are handed a key put its numbers through checkParameters before any modular
 * power. The slow tests of primality and order run only in verifyKey and
 * generateKeyFromParameters. Signing tries further nonces, up to a limit, while r or s is out of
 * range; verification tells unusable input from a signature that does not match.
 */
#include "crypto/pubkey/dsa.h"

#include "core/byte_reader.h"
#include "core/log_base.h"
#include "crypto/pubkey/math/montgomery.h"
#include "crypto/pubkey/math/random_numbers.h"
#include "crypto/pubkey/signature_nonces.h"

namespace quorvan {
namespace {

// In bytes.
constexpr int kMinGroupSize = 16;
constexpr int kMaxGroupSize = 511;
constexpr int kMaxSizeDifference = 511;
constexpr size_t kMinRawNumberSize = 20;

// With sound parameters the first nonce serves.
constexpr int kMaxSigningAttempts = 8;

// Tests the range only. Whether a value lies in the subgroup of order q takes a power to find out,
// as in verifyParameters and verifyKey.
bool isGroupElement(const QuorvanBignum& value, const dsa_key& key) {
  return value > 1 && value < key.p - 1;
}

// The cheap checks, which make the arithmetic safe.
bool checkParameters(const dsa_key& key, LogBase& log) {
  const size_t groupSize = key.q.byteLength();
  // q must be odd because invertModQ uses it as a Montgomery modulus.
  const bool isUsable = MontgomeryModulus::isSuitable(key.p) && key.q.isOdd() && key.q < key.p &&
                        groupSize >= kMinGroupSize && groupSize <= kMaxGroupSize &&
                        isGroupElement(key.g, key);
  return isUsable || log.fail("The DSA parameters are out of range.");
}

bool checkPrivateValue(const dsa_key& key, LogBase& log) {
  return checkParameters(key, log) &&
         (key.x.isPositiveBelow(key.q) || log.fail("The DSA private value is out of range."));
}

bool checkPublicValue(const dsa_key& key, LogBase& log) {
  return checkParameters(key, log) &&
         (isGroupElement(key.y, key) || log.fail("The DSA public value is out of range."));
}

QuorvanBignum powerInGroup(const QuorvanBignum& base, const QuorvanBignum& exponent, const dsa_key& key) {
  // The bit count passed is that of q, so it does not depend on how short a secret exponent is.
  // Exponents must be no longer than q.
  return MontgomeryModulus{key.p}.secretPower(base, exponent, key.q.bitLength());
}

// By Fermat, since Euclid's algorithm would show the number in its timing.
QuorvanBignum invertModQ(const QuorvanBignum& number, const dsa_key& key) {
  // Holds for a prime q only. With q = 11, the inverse of 3 is 3^9 = 4 modulo 11, and 3 * 4 = 12
  // leaves 1.
  return MontgomeryModulus{key.q}.publicPower(number, key.q - 2);
}

bool verifyParameters(const dsa_key& key, LogBase& log) {
  if (!checkParameters(key, log)) return false;
  // The first test makes q divide p - 1. The second makes the order of g divide q, and since g is
  // not 1, that order is exactly q once q is known to be prime.
  if (key.p % key.q != 1 || powerInGroup(key.g, key.q, key) != 1)
    return log.fail("G does not have the order Q.");
  return (isProbablePrime(key.q, log) && isProbablePrime(key.p, log)) || log.fail("P or Q is not prime.");
}

std::optional<dsa_key> withNewKeyPair(dsa_key key, LogBase& log) {
  const auto x = randomBelow(key.q, log);
  if (!x) return std::nullopt;
  key.x = *x;
  if (!_qvDsa::derivePublicValue(key, log)) return std::nullopt;
  return key;
}

size_t rawNumberSize(const dsa_key& key) {
  // A 16-byte q still gives two 20-byte numbers, 40 bytes in all; a 32-byte q gives 64.
  return std::max(key.q.byteLength(), kMinRawNumberSize);
}

}  // namespace

std::optional<dsa_key> _qvDsa::generateKey(int groupSize, int modulusSize, LogBase& log) {
  if (groupSize < kMinGroupSize || groupSize > kMaxGroupSize || modulusSize <= groupSize ||
      modulusSize - groupSize > kMaxSizeDifference) {
    log.logError("Invalid group size / modulus size");
    log.logDataLong("GroupSize", groupSize);
    log.logDataLong("ModulusSize", modulusSize);
    return std::nullopt;
  }

  const auto q = randomPrime(8 * groupSize, 2, log);
  const auto p = q ? randomPrime(8 * modulusSize, *q * 2, log) : std::nullopt;
  if (!p) return log.fail("Failed to generate the DSA primes.");

  dsa_key key{false, *p, *q, 1, 0, 0};
  const MontgomeryModulus modP{key.p};
  // g starts at 1 to enter the loop, and a power of 1 sends it on to the next h. With p one more
  // than a multiple of q, p / q rounds down to (p - 1) / q, so the order of the power divides q.
  // For p = 23 and q = 11, h = 2 gives 2^2 = 4.
  for (uint64_t h = 2; key.g == 1; ++h) key.g = modP.publicPower(h, key.p / key.q);
  return withNewKeyPair(key, log);
}

std::optional<dsa_key> _qvDsa::generateKeyFromParameters(const dsa_key& parameters, LogBase& log) {
  return verifyParameters(parameters, log) ? withNewKeyPair(parameters, log) : std::nullopt;
}

bool _qvDsa::derivePublicValue(dsa_key& key, LogBase& log) {
  if (!checkPrivateValue(key, log)) return false;
  key.y = powerInGroup(key.g, key.x, key);
  key.isPrivate = true;
  return true;
}

bool _qvDsa::verifyKey(const dsa_key& key, LogBase& log) {
  if (!verifyParameters(key, log) || !checkPublicValue(key, log)) return false;
  if (powerInGroup(key.y, key.q, key) != 1) return log.fail("Y does not have the order Q.");
  if (!key.isPrivate) return true;
  return checkPrivateValue(key, log) &&
         (powerInGroup(key.g, key.x, key) == key.y || log.fail("Y does not follow from X."));
}

std::optional<DataBuffer> _qvDsa::signHash(ByteView digest, SignatureForm form, const dsa_key& key,
                                           LogBase& log) {
  if (!key.isPrivate) return log.fail("Not a private key.");
  if (digest.empty()) return log.fail("Null or zero-length input");
  if (!checkPrivateValue(key, log)) return std::nullopt;
  // One source serves all the attempts, so that a retry takes the next nonce. Two different
  // digests signed with the same nonce would reveal x.
  auto nonces = SignatureNonces::hedged(key.q, key.x, digest, log);
  if (!nonces) return std::nullopt;

  const MontgomeryModulus modQ{key.q};
  const QuorvanBignum z = truncateDigest(digest, key.q) % key.q;
  for (int attempt = 0; attempt < kMaxSigningAttempts; ++attempt) {
    const QuorvanBignum k = nonces->next();
    const QuorvanBignum kInverse = invertModQ(k, key);
    const QuorvanBignum r = powerInGroup(key.g, k, key) % key.q;

    // s = (z + xr) / k, with each term divided first so that the sum's timing says nothing of x.
    const QuorvanBignum s =
        (modQ.product(kInverse, z) + modQ.product(modQ.product(kInverse, key.x), r)) % key.q;
    const DssSignature signature{r, s};
    if (signature.isInRange(key.q)) return signature.encode(form, rawNumberSize(key));
  }
  return log.fail("The DSA parameters give no signature.");
}

SignatureCheck _qvDsa::verifyHash(ByteView encoded, SignatureForm form, ByteView digest, const dsa_key& key,
                                  LogBase& log) {
  if (encoded.empty() || digest.empty()) return unusableSignature("null input to DSA verify", log);
  if (!checkPublicValue(key, log)) return SignatureCheck::Unusable;

  const auto signature = DssSignature::decode(encoded, form, rawNumberSize(key));
  if (!signature) {
    const bool isDer = form == SignatureForm::Der;
    return unusableSignature(
        isDer ? "Failed to ASN.1 decode DSA signature" : "The DSA signature has the wrong length.", log);
  }
  // Such numbers are well encoded, so this is a mismatch and not unusable input. It must come
  // before the inversion, as a zero s has no inverse.
  if (!signature->isInRange(key.q)) return SignatureCheck::Mismatch;

  const QuorvanBignum w = invertModQ(signature->s, key);
  const QuorvanBignum fromDigest = powerInGroup(key.g, truncateDigest(digest, key.q) * w % key.q, key);
  const QuorvanBignum fromKey = powerInGroup(key.y, signature->r * w % key.q, key);
  // Take p = 23, q = 11, g = 4, x = 3, y = 18, and z = 8 signed with k = 2: r = 16 % 11 = 5 and s
  // = 6 * (8 + 3 * 5) % 11 = 6. Here w = 2, the powers are 4^5 = 12 and 18^10 = 9, and 12 * 9 % 23
  // = 16, which leaves 5 modulo 11, equal to r.
  return validIf(fromDigest * fromKey % key.p % key.q == signature->r);
}

SignatureCheck _qvDsa::dssVerifySig(ByteView signature, ByteView digest, const dsa_key& key, LogBase& log) {
  // The size tells the forms apart: a blob adds two 4-byte lengths and the 7-byte name, so with a
  // 20-byte q it has 55 bytes against 40.
  if (signature.size() != 2 * rawNumberSize(key)) {
    ByteReader blob{signature};
    const std::string_view type = asText(blob.prefixed32());
    signature = blob.prefixed32();
    if (!blob.done() || type != "ssh-dss") return unusableSignature("Expected ssh-dss", log);
  }
  return verifyHash(signature, SignatureForm::Raw, digest, key, log);
}

}  // namespace quorvan
