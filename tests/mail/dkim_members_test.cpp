// The members of ClsDkim that take plain bytes, for callers in C++.

#include <functional>

#include "mail/smtppop/cls_dkim.h"
#include "pki/keys/public_key.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

// Signs a short message with DKIM and DomainKey signatures, verifies both, and checks that failed
// key loads leave nothing to sign with. One RSA key is generated before the first test and shared
// through s_key, which privatePem and publicPem turn into text on each call. Each test makes its
// own ClsDkim, so no loaded key carries over between tests.
class DkimMembers : public testing::Test {
protected:
  static void SetUpTestSuite() {
    test::TestLog log;
    s_key = new _qvPublicKey{};
    ASSERT_TRUE(s_key->assign(Rsa2::generateKey(2048, Rsa2::kDefaultExponent, log)));
  }

  static std::string privatePem() {
    test::TestLog log;
    return s_key->toPrivateKeyPem(PrivateKeyForm::Pkcs8, log).value();
  }
  static std::string publicPem() {
    test::TestLog log;
    return s_key->toPublicKeyPem(PublicKeyForm::Standard, log).value();
  }

  static inline _qvPublicKey* s_key = nullptr;
  static constexpr std::string_view kMessage =
      "From: a@example.com\r\nTo: b@x\r\nSubject: hi\r\n\r\nbody\r\n";
};

TEST_F(DkimMembers, SignAndVerifyBytesWithKeysFromTextAndFiles) {
  test::TempFolder folder;
  auto dkim = makeRef<ClsDkim>();
  dkim->put_DkimDomain("example.com");
  dkim->put_DkimSelector("sel");
  dkim->put_DomainKeyDomain("example.com");
  dkim->put_DomainKeySelector("sel");
  ASSERT_TRUE(dkim->LoadDkimPk(privatePem(), ""));
  ASSERT_TRUE(dkim->LoadDomainKeyPkFile(folder.write("key.pem", privatePem()), ""));
  // Both signatures use selector sel and domain example.com, so this one public key serves both
  // verifications below.
  ASSERT_TRUE(dkim->LoadPublicKey("sel", "example.com", publicPem()));

  DataBuffer signedOnce, signedTwice;
  ASSERT_TRUE(dkim->AddDkimSignature(asBytes(kMessage), signedOnce));
  // The second signature is added to the output of the first, so signedTwice carries one of each
  // kind.
  ASSERT_TRUE(dkim->AddDomainKeySignature(signedOnce.view(), signedTwice));
  EXPECT_EQ(dkim->NumDkimSignatures(signedTwice.view()), 1);
  EXPECT_EQ(dkim->NumDomainKeySignatures(signedTwice.view()), 1);
  EXPECT_TRUE(dkim->VerifyDkimSignature(0, signedTwice.view(), nullptr)) << dkim->get_LastErrorText().view();
  // Index 0 again, because each kind of signature is counted on its own.
  EXPECT_TRUE(dkim->VerifyDomainKeySignature(0, signedTwice.view(), nullptr))
      << dkim->get_LastErrorText().view();

  // A failure empties the output.
  DataBuffer out{asBytes("old")};
  // The signing key is still loaded, so the text is what gets refused; "old" in the buffer shows
  // that the call cleared it.
  EXPECT_FALSE(dkim->AddDkimSignature(asBytes("no header end"), out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(dkim->LoadDkimPkFile(folder / "absent.pem", ""));
  EXPECT_FALSE(dkim->LoadDkimPkBytes(asBytes("not a key"), ""));
}

// A load that fails, or gives a key that DKIM does not sign with, leaves no key to sign with, not the one
// loaded before.
TEST_F(DkimMembers, AFailedLoadLeavesNoKey) {
  test::TempFolder folder;
  const std::string ecPem =
      test::runPeer("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 2>/dev/null");
  // Without this check, empty output from openssl would make the later load fail for the wrong
  // reason.
  ASSERT_NE(ecPem.find("PRIVATE KEY"), std::string::npos);
  const std::string edPem = test::runPeer("openssl genpkey -algorithm ED25519 2>/dev/null");
  ASSERT_NE(edPem.find("PRIVATE KEY"), std::string::npos);

  // The first two give no readable key; the last two give well-formed keys of types that are
  // refused. The lambdas refer to locals of this test.
  const auto loads = std::initializer_list<std::function<bool(ClsDkim&)>>{
      [](ClsDkim& dkim) { return dkim.LoadDkimPkBytes(asBytes("not a key"), ""); },
      [&](ClsDkim& dkim) { return dkim.LoadDkimPkFile(folder / "absent.pem", ""); },
      [&](ClsDkim& dkim) { return dkim.LoadDkimPk(ecPem, ""); },
      [&](ClsDkim& dkim) { return dkim.LoadDkimPkFile(folder.write("ed.pem", edPem), ""); },
  };
  for (const auto& load : loads) {
    auto dkim = makeRef<ClsDkim>();
    dkim->put_DkimDomain("example.com");
    dkim->put_DkimSelector("sel");
    // A good key goes in first, since signing would fail anyway on an object that never had one.
    ASSERT_TRUE(dkim->LoadDkimPk(privatePem(), ""));
    EXPECT_FALSE(load(*dkim));
    DataBuffer out;
    EXPECT_FALSE(dkim->AddDkimSignature(asBytes(kMessage), out));
  }
  // The log names the type of the key refused.
  auto dkim = makeRef<ClsDkim>();
  EXPECT_FALSE(dkim->LoadDkimPk(ecPem, ""));
  EXPECT_NE(dkim->get_LastErrorText().view().find("RSA keys only; this is an ECDSA key."),
            std::string_view::npos);
}

}  // namespace
}  // namespace quorvan
