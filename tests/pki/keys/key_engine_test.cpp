// What scripts cannot reach through PrivateKey, PublicKey and SshKey.

#include "pki/asn1/oids.h"
#include "pki/asn1/pem_coder.h"
#include "pki/keys/password_forms.h"
#include "pki/keys/pkcs8.h"
#include "pki/keys/public_key.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

// Keeps the key that openssl generated last in key.pem, which the tests use as the reference for
// what the library writes.
class KeyEngine : public testing::Test {
protected:
  // Each call overwrites key.pem, so whatever compares with that file or signs with it must run
  // before the next key is generated.
  _qvPublicKey generate(const std::string& options) {
    runPeer("openssl genpkey -quiet " + options + " -out " + m_folder / "key.pem");
    _qvPublicKey key;
    EXPECT_TRUE(key.loadAnyString(KeyWanted::Private, m_folder.read("key.pem"), m_log)) << m_log.text();
    return key;
  }

  _qvPublicKey generateEc() { return generate("-algorithm EC -pkeyopt ec_paramgen_curve:P-256"); }
  _qvPublicKey generateRsa() { return generate("-algorithm RSA -pkeyopt rsa_keygen_bits:1024"); }

  // openssl decrypts our PEM and prints it as plain PKCS #8, which must equal key.pem byte for
  // byte. RC2 and RC4 need the legacy provider, and naming one provider stops the default from
  // loading by itself, so both are named. The password stands in single quotes and must contain
  // none.
  void expectOpenSslReads(const std::string& pem, const std::string& password) {
    const std::string command =
        "openssl pkey -provider legacy -provider default -passin 'pass:" + password + "' -in ";
    EXPECT_EQ(runPeer(command + m_folder.write("ours.pem", pem)), m_folder.read("key.pem"));
  }

  TempFolder m_folder;
  TestLog m_log;
};

TEST_F(KeyEngine, OpenSslReadsEverySchemeUnderTheWholePassword) {
  const DataBuffer plain = generateEc().toPrivKeyDer(PrivateKeyForm::Pkcs8, m_log).value();
  // These 47 characters take 96 bytes in the PKCS #12 form, terminator included. A password cut at
  // 64 bytes would give another key, and openssl would fail to decrypt.
  const std::string password = "a password of well over thirty-two characters \xC3\xA9";

  std::vector<AlgorithmIdentifier> schemes;
  for (const auto oid :
       {oids::pbeWithShaAnd128BitRc4, oids::pbeWithShaAnd3KeyTripleDes, oids::pbeWithShaAnd40BitRc2}) {
    schemes.push_back(newPbeScheme(oid, 10, m_log).value());
  }
  // The PBES2 schemes pair a cipher with a PRF hash, while those above fix both by a single OID.
  schemes.push_back(newPbes2Scheme(oids::rc2Cbc, oids::hmacWithSha512, 10, m_log).value());
  schemes.push_back(newPbes2Scheme(oids::aes192Cbc, oids::hmacWithSha224, 10, m_log).value());

  for (const AlgorithmIdentifier& scheme : schemes) {
    SCOPED_TRACE(scheme.m_oid);
    const DataBuffer der = Pkcs8::encapsulate(scheme, plain, password, m_log).value();
    expectOpenSslReads(PemCoder::derToPem("ENCRYPTED PRIVATE KEY", der), password);
  }
}

TEST_F(KeyEngine, TraditionalEncryptedKeysCarryALabelThatOpenSslAccepts) {
  for (const char* options : {"-algorithm RSA -pkeyopt rsa_keygen_bits:1024", "-algorithm ED25519",
                              "-algorithm EC -pkeyopt ec_paramgen_curve:P-384"}) {
    // The reference file is replaced in each round, so the key must be written and compared before
    // the next one is generated.
    const _qvPublicKey key = generate(options);
    expectOpenSslReads(
        key.toPrivateKeyEncryptedPem(PrivateKeyForm::Traditional, "pw", oids::aes128Cbc, m_log).value(),
        "pw");
  }
}

TEST(PasswordForms, TheCutPasswordIsOnlyASecondChoice) {
  const std::string password(40, 'a');
  const PasswordForms forms = pkcs12PasswordForms(password);
  ASSERT_EQ(forms.size(), 2u);
  // Forty characters at two bytes each plus a two-byte terminator make 82. The second form stops
  // at 64 bytes, and the order matters because the whole password is to be tried first.
  EXPECT_EQ(forms[0].size(), 82u);
  EXPECT_EQ(forms[1].size(), 64u);

  // The suffix is an instruction, not part of the password: the only form left equals the whole
  // form without it.
  EXPECT_EQ(pkcs12PasswordForms(password + ".NO_TRUNCATE_64"), PasswordForms{forms[0]});
  // An empty password still has its two-byte terminator, while a null one has no bytes at all. The
  // two derive different keys.
  EXPECT_EQ(pkcs12PasswordForms("").front().size(), 2u);
  EXPECT_TRUE(pkcs12PasswordForms(nullPassword).front().empty());
}

TEST_F(KeyEngine, JksProtectorDetectsAWrongPassword) {
  const DataBuffer plain = generateEc().toPrivKeyDer(PrivateKeyForm::Pkcs8, m_log).value();
  const DataBuffer der = Pkcs8::encapsulateJks(plain, "right", m_log).value();
  EXPECT_EQ(Pkcs8::pkcs8_decrypt(der, "right", m_log), plain);
  // The JKS protector stores a digest over password and key, so a wrong password is noticed
  // instead of yielding garbage.
  EXPECT_FALSE(Pkcs8::pkcs8_decrypt(der, "wrong", m_log));
  EXPECT_TRUE(m_log.says("Password is incorrect."));
}

TEST_F(KeyEngine, KeyUsageTravelsThroughPkcs8) {
  // Called only for the key.pem it leaves behind.
  generateEc();
  const std::string lines = "Key Attributes\r\n    X509v3 Key Usage: 10\r\n";
  _qvPublicKey key;
  ASSERT_TRUE(key.loadPem(KeyWanted::Private, lines + m_folder.read("key.pem"), "", m_log));
  // The argument is evaluated first, so the key can be reloaded from its own export.
  ASSERT_TRUE(key.loadAnyDer(key.toPrivKeyDer(PrivateKeyForm::Pkcs8, m_log).value(), m_log));
  EXPECT_EQ(key.exportKeyAttributes(), lines);
}

TEST_F(KeyEngine, Tls13AllowsOnlyPssWithRsa) {
  // This ends in a space, as non-empty options must too, because the next part of the command
  // follows directly.
  const std::string sign = "openssl dgst -sha256 -sign " + m_folder / "key.pem" + ' ';
  const std::string content = m_folder.write("content", "transcript");
  // Signs with whatever key.pem holds at the time of the call, so the key passed in must be the
  // one generated last.
  const auto check = [&](const _qvPublicKey& key, bool isPss, const std::string& options) {
    const std::string signature = runPeer(sign + options + content);
    return key.verifyTls13Signature(isPss, HashId::Sha256, asBytes("transcript"), asBytes(signature), m_log);
  };

  EXPECT_EQ(check(generateEc(), false, ""), SignatureCheck::Valid);

  const _qvPublicKey rsa = generateRsa();
  // TLS 1.3 wants a PSS salt as long as the digest, which is 32 bytes for SHA-256.
  EXPECT_EQ(check(rsa, true, "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 "),
            SignatureCheck::Valid);
  // A PKCS #1 v1.5 signature is correct in itself, but TLS 1.3 does not allow it in the handshake,
  // so it counts as unusable.
  EXPECT_EQ(check(rsa, false, ""), SignatureCheck::Unusable);
  // The same padding announced as PSS must not pass; which failure it gives is left open.
  EXPECT_NE(check(rsa, true, ""), SignatureCheck::Valid);
}

}  // namespace
}  // namespace quorvan::test
