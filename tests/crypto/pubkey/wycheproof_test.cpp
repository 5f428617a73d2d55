// Project Wycheproof's adversarial cases, from the folder that QUORVAN_VECTORS names.

#include <unistd.h>

#include <functional>

#include "crypto/hash/hash.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/ecc_key.h"
#include "crypto/pubkey/ed25519.h"
#include "crypto/pubkey/math/montgomery.h"
#include "crypto/pubkey/rsa.h"
#include "crypto/pubkey/x25519.h"
#include "docmodel/json/json_parser.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

// A view of one JSON object that owns nothing, so the parsed document must outlive it. `[]` and
// `list` dereference what they find, so the name must be there with the right type. `text` gives
// an empty string for a missing name, and `bytes` and `number` start from that text.
struct Fields {
  const JsonObject& object;

  Fields operator[](std::string_view name) const { return {*object.find(name)->asObject()}; }
  std::span<const JsonValue> list(std::string_view name) const {
    return object.find(name)->asArray()->elements();
  }
  std::string text(std::string_view name) const { return object.textOf(name).value_or(""); }
  DataBuffer bytes(std::string_view name) const { return fromHex(text(name)); }
  QuorvanBignum number(std::string_view name) const { return QuorvanBignum::fromBytes(bytes(name)); }
};

class Wycheproof : public testing::Test {
protected:
  // `accepts` says whether the case went through.
  void run(const std::string& name, const std::function<bool(Fields, Fields)>& accepts) {
    // Without the variable the folder is relative to the working directory of the test run.
    const char* folder = std::getenv("QUORVAN_VECTORS");
    const std::string path = std::string{folder ? folder : "../shared/vectors"} + '/' + name + "_test.json";
    // The skip returns from `run` alone. A test that calls `run` twice still goes on to its second
    // file.
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << path << " is absent";

    // Every Fields below refers into this document, so it has to stay in scope for both loops.
    const auto document = parseJsonObject(readFile(path), log);
    for (const JsonValue& groupValue : Fields{*document->asObject()}.list("testGroups")) {
      const Fields group{*groupValue.asObject()};
      for (const JsonValue& caseValue : group.list("tests")) {
        const Fields test{*caseValue.asObject()};
        // The trace names the case in failures raised inside the callback too, such as those from
        // `gives`.
        SCOPED_TRACE("case " + test.text("tcId") + ' ' + test.text("comment"));
        // The callback runs before the verdict is looked at, so its own expectations also hold for
        // the "acceptable" cases.
        const bool isAccepted = accepts(group, test);
        // Either outcome is allowed for such a case. Of the other verdicts, "valid" alone demands
        // acceptance, so "invalid" fails when the case goes through.
        if (test.text("result") == "acceptable") continue;
        EXPECT_EQ(isAccepted, test.text("result") == "valid");
      }
    }
  }

  // Separates refusal from a wrong answer: no result is a plain refusal that `run` judges, but a
  // result that differs from `expected` fails at once, whatever the verdict. The expectation isn't
  // fatal, so the return value still reaches `run`.
  static bool gives(const std::optional<DataBuffer>& result, const DataBuffer& expected) {
    EXPECT_TRUE(!result || *result == expected);
    return result.has_value();
  }

  // The key belongs to the group, the message and signature to the case. `verifyHash` takes a
  // digest, so the message is hashed here, and an outcome other than Valid counts as a refusal.
  bool rsaVerifies(Fields group, Fields test, const RsaSignaturePadding& padding) {
    const rsa_key key{false, group["publicKey"].number("modulus"),
                      group["publicKey"].number("publicExponent")};
    return Rsa2::verifyHash(test.bytes("sig"), sha256(test.bytes("msg")), padding, key, log) ==
           SignatureCheck::Valid;
  }

  // The key is rebuilt from the primes, exponents and coefficient, with no modulus passed in. It
  // is dereferenced unchecked because the group's key has to be good: only the ciphertexts are
  // meant to be refused.
  bool rsaDecrypts(Fields group, Fields test, const RsaEncryptionPadding& padding) {
    const Fields numbers = group["privateKey"];
    const auto key = Rsa2::keyFromPrimes(numbers.number("prime1"), numbers.number("prime2"),
                                         numbers.number("publicExponent"), numbers.number("privateExponent"),
                                         numbers.number("coefficient"));
    return gives(Rsa2::decryptWithPadding(test.bytes("ct"), padding, *key, log), test.bytes("msg"));
  }

  LogNull log;
  const _qvEccCurve& p256 = *_qvEccCurve::findByName("P-256");
};

// RSA and DSA through each Montgomery kernel: as the processor chooses, the portable one, the ADX one, and
// the IFMA one, emulated on every processor and native where it has the instructions.
struct KernelChoice {
  // One way of picking a kernel. `name` ends up in the test's name and in the skip message.
  // `choose` takes a size in bits and gives no kernel where it can't run; a null `choose` leaves
  // the choice to the library.
  const char* name;
  MontgomeryKernel::Choice choose;
};

// Has the form that `KernelChoice::choose` needs: bits in, an optional kernel out.
std::optional<MontgomeryKernel> portable(size_t bits) {
  return MontgomeryKernel::portable(bits);
}

class WycheproofThroughEachKernel : public Wycheproof, public testing::WithParamInterface<KernelChoice> {
protected:
  void SetUp() override {
    // 2048 is the modulus size of the RSA and DSA files used below. A skip in SetUp keeps the test
    // body from running, and a null `choose` has nothing to probe.
    if (GetParam().choose && !GetParam().choose(2048))
      GTEST_SKIP() << "The processor lacks the " << GetParam().name
                   << " kernel's instructions, or QUORVAN_PORTABLE is set: the other kernels ran.";

    // Else the plain kernels would stand in for it unseen.
    if (GetParam().choose) {
      // The kernel is there, since an empty choice has already been skipped. A wrong answer is
      // fatal here, so the vectors don't run on a broken kernel.
      ASSERT_TRUE(MontgomeryModulus::givesKnownAnswer(*GetParam().choose(2048)));
    }
  }

  // Built with the fixture, so the choice is in force before SetUp and the test body, and it lasts
  // until the fixture is destroyed. The test parameter is set before the fixture is constructed,
  // so GetParam works here.
  const ScopedSetting<MontgomeryKernel::Choice> m_choice{MontgomeryKernel::choiceForTests, GetParam().choose};
};

TEST_P(WycheproofThroughEachKernel, RsaPkcs1Signatures) {
  run("rsa_signature_2048_sha256", [&](Fields group, Fields test) {
    return rsaVerifies(group, test, RsaSignaturePadding::pkcs1(HashId::Sha256));
  });
}

TEST_P(WycheproofThroughEachKernel, RsaPssSignatures) {
  run("rsa_pss_2048_sha256_mgf1_32", [&](Fields group, Fields test) {
    const bool isValid = rsaVerifies(group, test, RsaSignaturePadding::pss(HashId::Sha256));

    // The length of the salt is taken from the signature, so a sound one with another length passes.
    return isValid && !test.text("comment").starts_with("s_len changed");
  });
}

// Both paddings share the key handling of `rsaDecrypts`. The OAEP padding is built anew for each
// case because the label belongs to the case.
TEST_P(WycheproofThroughEachKernel, RsaDecryption) {
  run("rsa_pkcs1_2048",
      [&](Fields group, Fields test) { return rsaDecrypts(group, test, RsaEncryptionPadding::pkcs1()); });
  run("rsa_oaep_2048_sha256_mgf1sha256", [&](Fields group, Fields test) {
    return rsaDecrypts(group, test,
                       RsaEncryptionPadding::oaep(HashId::Sha256, HashId::Sha256, test.bytes("label")));
  });
}

TEST_P(WycheproofThroughEachKernel, Dsa) {
  run("dsa_2048_256_sha256", [&](Fields group, Fields test) {
    const Fields numbers = group["publicKey"];
    const dsa_key key{false, numbers.number("p"), numbers.number("q"), numbers.number("g"),
                      numbers.number("y")};
    // The signature goes in as the file's DER bytes, so a malformed encoding has to end as
    // something other than Valid, just like a wrong signature.
    return _qvDsa::verifyHash(test.bytes("sig"), SignatureForm::Der, sha256(test.bytes("msg")), key, log) ==
           SignatureCheck::Valid;
  });
}

// The last argument turns each name into a test suffix, as in
// `Each/WycheproofThroughEachKernel.Dsa/Portable`. Names must therefore be unique and made of
// characters that GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(
    Each, WycheproofThroughEachKernel,
    testing::Values(KernelChoice{"AsChosen", nullptr}, KernelChoice{"Portable", portable},
                    KernelChoice{"Adx", MontgomeryKernel::adx},
                    KernelChoice{"EmulatedIfma", MontgomeryKernel::ifmaKernel<Avx512Build::emulated>},
                    KernelChoice{"Ifma", MontgomeryKernel::ifma}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(Wycheproof, Ecdsa) {
  const auto accepts = [&](Fields group, Fields test) {
    // The group's public key has to decode, since it is dereferenced unchecked. The cases vary the
    // signature and message.
    const auto key = _qvEccKey::fromEncodedPoint(p256, group["publicKey"].bytes("uncompressed"), log);
    return key->eccVerifyHash(test.bytes("sig"), SignatureForm::Der, sha256(test.bytes("msg")), log) ==
           SignatureCheck::Valid;
  };
  run("ecdsa_secp256r1_sha256", accepts);
}

TEST_F(Wycheproof, Ecdh) {
  run("ecdh_secp256r1_ecpoint", [&](Fields, Fields test) {
    const auto own = _qvEccKey::fromScalar(p256, test.number("private"), log);
    // Here the peer's point is part of the case and may be bad, so a point that doesn't decode is
    // a refusal. The own scalar is expected to be good.
    const auto peer = _qvEccKey::fromEncodedPoint(p256, test.bytes("public"), log);
    return peer && gives(own->sharedSecret(*peer, log), test.bytes("shared"));
  });
}

TEST_F(Wycheproof, Ed25519) {
  run("ed25519", [&](Fields group, Fields test) {
    // Ed25519 hashes internally, so `verify` gets the message itself and not a digest.
    return _qvEd25519::fromPublicKey(group["publicKey"].bytes("pk"))
        ->verify(test.bytes("sig"), test.bytes("msg"));
  });
}

TEST_F(Wycheproof, X25519) {
  run("x25519", [&](Fields, Fields test) {
    const bool isAccepted =
        gives(x25519SharedSecret(test.bytes("private"), test.bytes("public"), log), test.bytes("shared"));
    // `run` passes no judgement on "acceptable" cases, so the rule is stated here for all of them:
    // a result is refused exactly when the expected secret is all zeros, as it is for public
    // points of low order.
    EXPECT_EQ(isAccepted, !test.number("shared").isZero());
    return isAccepted;
  });
}

}  // namespace
}  // namespace quorvan::test
