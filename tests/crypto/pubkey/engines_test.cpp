// What the protocols use of the public-key engines and a script cannot reach.

#include <algorithm>
#include <thread>
#include <vector>

#include "core/byte_writer.h"
#include "crypto/hash/hash.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/ec/ec_group.h"
#include "crypto/pubkey/ecc_key.h"
#include "crypto/pubkey/math/montgomery.h"
#include "crypto/pubkey/math/random_numbers.h"
#include "crypto/pubkey/rsa.h"
#include "crypto/pubkey/signature_nonces.h"
#include "crypto/pubkey/x25519.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

using enum SignatureCheck;

QuorvanBignum number(std::string_view hex) {
  return *QuorvanBignum::fromHex(hex);
}

class PublicKeyEngines : public testing::Test {
protected:
  TestLog log;
  const Digest digest = sha256(asBytes("sample"));
};

TEST_F(PublicKeyEngines, PowersAgreeWithLongDivisionAtEveryKernelBorder) {
  for (const size_t bits :
       {2,    64,   65,   512,  513,  768,  769,  830,  831,  1024, 1025, 1246, 1247, 1536, 1537, 2048,
        2049, 2078, 3072, 3073, 4096, 4097, 4158, 6144, 6145, 6238, 8192, 8193, 8318, 8319, 16384}) {
    const QuorvanBignum allOnes = QuorvanBignum::powerOfTwo(bits) - 1;
    const QuorvanBignum pattern = QuorvanBignum::fromBytes(patternBytes(bits / 8 + 1));
    for (const QuorvanBignum& modulus : {allOnes, allOnes - (pattern % allOnes >> 2) * 2}) {
      for (const QuorvanBignum& base :
           {QuorvanBignum{0}, modulus - 1, modulus - 2, pattern * pattern % modulus}) {
        QuorvanBignum expected = 1;
        for (int i = 0; i < 37; ++i) expected = expected * base % modulus;
        EXPECT_TRUE(MontgomeryModulus{modulus}.secretPower(base, 37, 10) == expected) << bits;
        EXPECT_TRUE(MontgomeryModulus{modulus}.publicPower(base, 37) == expected) << bits;
      }
    }
  }
}

TEST_F(PublicKeyEngines, StrongPseudoprimesAreFoundOut) {
  EXPECT_FALSE(isProbablePrime(561, log));
  EXPECT_FALSE(isProbablePrime(3825123056546413051, log));
  EXPECT_TRUE(isProbablePrime(65537, log));
}

// Small scalars and their negatives meet infinity and doubling inside the addition formula.
TEST_F(PublicKeyEngines, BothMultiplicationsAgreeAtTheEndsOfEveryCurve) {
  for (const _qvEccCurve& curve : _qvEccCurve::all()) {
    const EcGroup& group = curve.group();
    const EccDomain& domain = group.domain();
    for (uint64_t k = 1; k <= 34; ++k) {
      const _qvEccPoint point = group.multiplyGenerator(k);
      const _qvEccPoint negated{point.x, domain.p - point.y};
      EXPECT_TRUE(group.contains(point) && group.multiplyGenerator(domain.order - k) == negated &&
                  group.multiply(domain.order - k, domain.generator) == negated)
          << curve.name << ' ' << k;

      DataBuffer compressed{static_cast<uint8_t>(2 + point.y.isOdd())};
      compressed.append(point.x.toBytes(curve.fieldSize));
      EXPECT_TRUE(curve.loadEccPoint(compressed, log) == point);
    }
    EXPECT_FALSE(_qvEccKey::fromPoint(curve, {0, 0}, log));
    EXPECT_FALSE(_qvEccKey::fromPoint(curve, {domain.generator.x + domain.p, domain.generator.y}, log));
  }
}

// Verifying takes its own variable-time path to u1 G + u2 Q. Here Q = kG, so the constant-time multiplication
// of the generator by u1 + u2 k says where that sum must land; r and s are then made to give u1 and u2.
TEST_F(PublicKeyEngines, VerifyingLandsWhereTheConstantTimeMultiplicationDoes) {
  for (const _qvEccCurve& curve : _qvEccCurve::all()) {
    const EcGroup& group = curve.group();
    const QuorvanBignum& n = group.domain().order;
    const auto random = [&] { return *randomBelow(n, log); };
    const QuorvanBignum allOnes = QuorvanBignum::powerOfTwo(n.bitLength() - 1) - 1;
    struct Case {
      QuorvanBignum u1, u2, k;
    };
    std::vector<Case> cases{
        {0, random(), random()},      // nothing from the digest
        {random(), 1, 1},             // the generator twice, in both tables
        {5, 5, 1},                    // the same point twice: the sum doubles
        {n - 1, n - 1, 2},            // digits that carry at the top
        {allOnes, allOnes, allOnes},  // a long run of ones
        {random(), random(), n - 1},  // Q = -G
    };
    for (int i = 0; i < 16; ++i) cases.push_back({random(), random(), random()});

    for (const auto& [u1, u2, k] : cases) {
      const _qvEccPoint publicKey = group.multiplyGenerator(k);
      const _qvEccPoint sum = group.multiplyGenerator((u1 + u2 * k) % n);
      const QuorvanBignum r = sum.x % n;
      const QuorvanBignum s = r * *u2.inverseModulo(n) % n;
      const QuorvanBignum z = u1 * s % n;
      EXPECT_TRUE(group.verify(z, {r, s}, publicKey)) << curve.name << ' ' << u1.toRadix(16);
      EXPECT_FALSE(group.verify(z, {(r + 1) % n, s}, publicKey)) << curve.name << ' ' << u1.toRadix(16);
    }

    // With Q = -G and z = r, u1 = u2 and the sum is infinity, which no r names.
    const _qvEccPoint negatedGenerator = group.multiplyGenerator(n - 1);
    for (const QuorvanBignum& r : {QuorvanBignum{1}, random()}) {
      EXPECT_FALSE(group.verify(r, {r, random()}, negatedGenerator)) << curve.name;
    }
  }
}

TEST_F(PublicKeyEngines, NoncesFollowRfc6979AndAreHedged) {
  const _qvEccCurve& curve = *_qvEccCurve::findByName("ecdsa-sha2-nistp256");
  const QuorvanBignum x = number("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
  EXPECT_EQ(SignatureNonces(curve.domain().order, x, digest, {}).next().toRadix(16),
            "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60");

  const auto key = _qvEccKey::fromScalar(curve, x, log);
  const auto signature = key->eccSignHash(digest, SignatureForm::SshMpints, log);
  EXPECT_EQ(key->eccVerifyHash(*signature, SignatureForm::SshMpints, digest, log), Valid);
  EXPECT_FALSE(key->eccSignHash(digest, SignatureForm::SshMpints, log) == signature);
}

TEST_F(PublicKeyEngines, DsaTakesTheSshBlob) {
  const auto key = _qvDsa::generateKey(20, 64, log);
  ASSERT_TRUE(key);
  const auto raw = _qvDsa::signHash(digest, SignatureForm::Raw, *key, log);
  ASSERT_TRUE(raw);
  const auto blobOf = [&](std::string_view type) {
    DataBuffer blob;
    ByteWriter{blob}.prefixed32(asBytes(type)).prefixed32(*raw);
    return blob;
  };
  EXPECT_EQ(_qvDsa::dssVerifySig(*raw, digest, *key, log), Valid);
  EXPECT_EQ(_qvDsa::dssVerifySig(blobOf("ssh-dss"), digest, *key, log), Valid);
  EXPECT_EQ(_qvDsa::dssVerifySig(blobOf("ssh-rsa"), digest, *key, log), Unusable);
  EXPECT_FALSE(_qvDsa::generateKey(15, 64, log));
}

TEST_F(PublicKeyEngines, OnlyTheLenientRsaChecksRetry) {
  const rsa_key key = *Rsa2::generateKey(768, 3, log);
  const auto pkcs1 = RsaSignaturePadding::pkcs1(HashId::Sha256);
  DataBuffer reversed = *Rsa2::padAndSignHash(digest, pkcs1, key, log);
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(Rsa2::verifyHash(reversed, digest, pkcs1, key, log), Unusable);
  EXPECT_EQ(Rsa2::verifyHashEx(reversed, digest, pkcs1, key, log), Valid);

  const auto pss =
      Rsa2::padAndSignHash(digest, RsaSignaturePadding::pss(HashId::Sha256, HashId::Sha1), key, log);
  // Unmasked with the wrong hash, the body is random, and its first byte that is not zero may be the
  // separator (about once in a hundred): then the salted hash differs instead. Either way it does not hold.
  EXPECT_NE(Rsa2::verifyHash(*pss, digest, RsaSignaturePadding::pss(HashId::Sha256), key, log), Valid);
  EXPECT_TRUE(Rsa2::verifyRsaPss(*pss, digest, HashId::Sha256, HashId::Sha512, key, log));
}

TEST_F(PublicKeyEngines, RsaKeepsALongExponentAndWithholdsAFaultyResult) {
  const rsa_key first = *Rsa2::generateKey(512, 65537, log);
  rsa_key key = *Rsa2::keyFromPrimes(first.p, first.q, first.d, first.e, first.qInv);
  EXPECT_EQ(Rsa2::verifySslSig(*Rsa2::signSslSig(digest, key, log), digest, key, log), Valid);

  key.dP = key.dP + 2;
  EXPECT_FALSE(Rsa2::signSslSig(digest, key, log));
  EXPECT_TRUE(log.says("do not fit"));
}

// A fixed key, and the signature of SHA-256("sample") that OpenSSL made with it.
class FixedRsaKey : public PublicKeyEngines {
protected:
  static rsa_key makeKey() {
    const QuorvanBignum p = number(
        "f39a427bbcfbeda9db455c6ec7ed2b9b3a142fe574bc3f99eaa1cb67fcd2de2fa95a34059ccebdd43f94780e288c8e78"
        "68b42a274ce9a58398d657310f22e636ea9b311f63cc0a49f54357fc694cb1a39271b53d95a0bfdefcc0866e15346e44"
        "02da1170cedcbe43b23f4c4e0d390393488e9f8a955782be1796669406d4c897");
    const QuorvanBignum q = number(
        "bca618611e95ed52a55b62049c34c7e8bba61242d2d2e06c5adc2c369cedaf0eec7cc699e7a2917edd1e1bd6bd856185"
        "aae4794f47cff2f056397a9912355885fb2e7dbf491e752957eb8aa4c24d51600a8756140ab7a8af753771357cbf8e17"
        "7794ff411ff3e7020136936b8ea72120cf815439fe59d4dad188450b8f1ddacb");
    const QuorvanBignum e = 65537;
    return *Rsa2::keyFromPrimes(p, q, e, *e.inverseModulo((p - 1).lcm(q - 1)), *q.inverseModulo(p));
  }

  std::optional<DataBuffer> sign(const rsa_key& key) { return Rsa2::padAndSignHash(digest, pkcs1, key, log); }

  const RsaSignaturePadding pkcs1 = RsaSignaturePadding::pkcs1(HashId::Sha256);
  const rsa_key fixed = makeKey();
  const DataBuffer expected = fromHex(
      "35aa96576fb3775064df290fc885f66b15f257127f69763a618b654b1e54ebc4346eac209f51dc4c65abbe909ec5eea8"
      "c1d243c3ebb13b5b265d77ce42d5e5b6f7424064d5ea7dc9678090c2b65b6eebab554a66c933680e45e3f58673feb7de"
      "a666fcba21dd707c2af32c3c12533120d41de7f04663d4961380db1563b41beb89fc2c09038b2ed0cd03a92ee7ef344b"
      "6a5fdbef1756886e78bcdc22df113759c36126039db90bdbbfa110f477adc79f6b8df133dd38dc2319a1299670f00fd4"
      "b7a80c52b32656515a491d26ad0836f18023266396962e63ca436fab6e4ca699c9a8d88948f34a1ccc43f53477e4c34c"
      "b2398dda65078253626d4431ba19b8e9");
};

// The forms of the moduli are kept with the key after its first use: later uses, copies and a key whose
// numbers were replaced sign as before.
TEST_F(FixedRsaKey, SignsAsOpenSslEachTimeAndAfterItsNumbersChange) {
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sign(fixed) == expected) << i;
  const rsa_key copy = fixed;
  EXPECT_TRUE(sign(copy) == expected);
  EXPECT_EQ(Rsa2::verifyHash(expected, digest, pkcs1, fixed, log), Valid);

  rsa_key key = *Rsa2::generateKey(2048, 65537, log);
  ASSERT_TRUE(sign(key) && Rsa2::verifyHash(expected, digest, pkcs1, key, log) != Valid);
  for (QuorvanBignum rsa_key::*field : {&rsa_key::n, &rsa_key::e, &rsa_key::d, &rsa_key::p, &rsa_key::q,
                                        &rsa_key::dP, &rsa_key::dQ, &rsa_key::qInv}) {
    key.*field = fixed.*field;
  }
  EXPECT_TRUE(sign(key) == expected);
  EXPECT_EQ(Rsa2::verifyHash(expected, digest, pkcs1, key, log), Valid);

  // Swapped primes need another qInv: the old one gives a result that the check withholds.
  std::swap(key.p, key.q);
  std::swap(key.dP, key.dQ);
  EXPECT_FALSE(sign(key));
  key.qInv = *key.q.inverseModulo(key.p);
  EXPECT_TRUE(sign(key) == expected);
}

// The threads share one key whose forms none of them has made yet.
TEST_F(FixedRsaKey, ThreadsSignAndVerifyWithOneKey) {
  const rsa_key key = makeKey();
  std::vector<std::optional<DataBuffer>> signatures(8);
  std::vector<SignatureCheck> checks(signatures.size());
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < signatures.size(); ++i) {
      threads.emplace_back([&, i] {
        TestLog threadLog;
        signatures[i] = Rsa2::padAndSignHash(digest, pkcs1, key, threadLog);
        checks[i] = Rsa2::verifyHash(expected, digest, pkcs1, key, threadLog);
      });
    }
  }
  for (size_t i = 0; i < signatures.size(); ++i)
    EXPECT_TRUE(signatures[i] == expected && checks[i] == Valid) << i;
}

TEST_F(PublicKeyEngines, APremasterSecretIsReplacedOnlyByOneOfItsLength) {
  const rsa_key key = *Rsa2::generateKey(512, 65537, log);
  const DataBuffer sent = patternBytes(48, 1);
  const DataBuffer fallback = patternBytes(48, 2);
  const auto received = [&](const std::optional<DataBuffer>& ciphertext) {
    DataBuffer secret = fallback;
    Rsa2::decryptOrKeep(*ciphertext, key, secret, log);
    return secret;
  };
  EXPECT_TRUE(received(Rsa2::encryptWithPadding(sent, {}, key, log)) == sent);
  EXPECT_TRUE(received(Rsa2::encryptWithPadding(sent.view().first(47), {}, key, log)) == fallback);
  EXPECT_TRUE(received(Rsa2::publicOperation(sent, key, log)) == fallback);
}

TEST_F(PublicKeyEngines, FreshX25519PairsAgree) {
  const auto a = x25519MakeKeyPair(log);
  const auto b = x25519MakeKeyPair(log);
  EXPECT_TRUE(x25519SharedSecret(a->privateKey, b->publicKey, log).value() ==
              x25519SharedSecret(b->privateKey, a->publicKey, log));
}

}  // namespace
}  // namespace quorvan::test
