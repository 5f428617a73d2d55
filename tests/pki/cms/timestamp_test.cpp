// Asking for time stamps, with `openssl ts` as the authority.
#include "pki/cms/timestamp.h"

#include "crypto/hash/hash.h"
#include "docmodel/json/cls_json_object.h"
#include "files/io/memory_source.h"
#include "pki/cms/cls_cades.h"
#include "pki/cms/pkcs7.h"
#include "pki/cms/signed_data_writer.h"
#include "pki/cms/timestamp_transport.h"
#include "pki/x509/cert_bundles.h"
#include "pki/x509/system_certs.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

// Stands in for a time stamp server by running openssl ts on the query. The temporary folder holds
// all its state: config, serial, self-signed certificate with key, and the last query and reply,
// so replies from two objects never mix.
class OpenSslAuthority final : public TimestampTransport {
public:
  OpenSslAuthority() {
    m_folder.write("serial", "01\n");
    // A query that names no policy gets 1.2.3, and 1.2.4 is granted because it is listed too.
    // SHA-1 is missing from digests, which is what makes the rejection test get its refusal.
    m_folder.write(
        "tsa.cnf",
        "[tsa]\ndefault_tsa = a\n[a]\nserial = serial\nsigner_cert = cert.pem\nsigner_key = key.pem\n"
        "signer_digest = sha256\ndefault_policy = 1.2.3\nother_policies = 1.2.4\ndigests = sha256, sha512\n");
    // RFC 3161 wants the time stamping usage to be critical, and openssl ts will not sign with a
    // certificate that lacks it. Without -nodes the key would need a passphrase.
    openssl(
        "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=TSA -keyout key.pem "
        "-out cert.pem -addext extendedKeyUsage=critical,timeStamping");
  }

  std::optional<DataBuffer> post(const Query& query, ProgressMonitor*, LogBase&) override {
    username = query.login ? query.login->username : "";
    m_folder.write("query", asText(query.request));
    // When replays is set, the reply file of an earlier query stays in place and is returned
    // again, so one normal post must come first.
    if (!replays) openssl("ts -reply -config tsa.cnf -queryfile query -out reply");
    return lastReply();
  }

  CertList getCertificates() const override { return {}; }
  DataBuffer lastReply() const { return DataBuffer{asBytes(m_folder.read("reply"))}; }

  // Certificate and key are read as one text, so that the result can also act as a signer.
  Ref<Certificate> identity() const {
    LogNull log;
    return readPemCertificates(m_folder.read("cert.pem") + m_folder.read("key.pem"), "", log)->front();
  }

  bool replays = false;
  std::string username;

private:
  // The config and the arguments use relative names, hence the change of folder.
  void openssl(const std::string& arguments) const {
    runPeer("cd " + m_folder.path() + " && openssl " + arguments + " 2>&1");
  }

  TempFolder m_folder;
};

class Timestamp : public testing::Test {
protected:
  // The members are spliced in after a comma, so they must be a non-empty list without one at its
  // end: "hashAlg":"sha1" becomes the last member of timestampToken.
  static std::string attributesWith(const std::string& members) {
    return R"({"signingTime":1,"timestampToken":{"enabled":true,"tsaUrl":"http://tsa/",)" + members + "}}";
  }

  std::optional<DataBuffer> stamp(std::string_view data, const std::string& members) {
    const auto attributes = makeRef<ClsJsonObject>();
    EXPECT_TRUE(attributes->loadJson(attributesWith(members), log));
    return getTimestampToken(*attributes, asBytes(data), authority, *repository, nullptr, log);
  }

  std::shared_ptr<OpenSslAuthority> authority = std::make_shared<OpenSslAuthority>();
  Ref<SystemCerts> repository = makeRef<SystemCerts>();
  TestLog log;
};

TEST_F(Timestamp, SignatureCarriesAValidToken) {
  _clsCades cades;
  cades.setTsaHttp(authority);
  // Policy and hash both differ from the authority's defaults, yet its config allows them.
  cades.put_SigningAttributes(attributesWith(
      R"("requestTsaCert":true,"addNonce":true,"hashAlg":"sha512","policyOid":"1.2.4","tsaUsername":"u","tsaPassword":"p")"));

  _qvMemoryDataSource source{asBytes("content")};
  const auto der =
      createPkcs7Signature(source, {{authority->identity()}, false}, cades, *repository, nullptr, log);
  ASSERT_TRUE(der) << log.text();
  EXPECT_EQ(authority->username, "u");

  const Verification outcome = verifyOpaqueSignature(
      *Pkcs7::loadSignedData(*der, Pkcs7::SignedForm::Opaque, log), {true}, *repository, log);
  EXPECT_TRUE(outcome.verified) << log.text();
  // The one certificate is the authority's, which the token carries because requestTsaCert is
  // true.
  EXPECT_EQ(outcome.timestampCerts.size(), 1u);
}

TEST_F(Timestamp, ReplayedReplyIsRefused) {
  const std::string members = R"("requestTsaCert":true,"addNonce":true)";
  // This has to succeed, as it leaves the reply that is replayed below.
  ASSERT_TRUE(stamp("data", members)) << log.text();

  authority->replays = true;
  // The old reply holds the hash of "data", so the comparison with the new data already fails.
  EXPECT_FALSE(stamp("other data", members));
  EXPECT_TRUE(log.says("is for other data"));
  // Here the hash fits again, and only the fresh nonce tells the old reply from a new one.
  EXPECT_FALSE(stamp("data", members));
  EXPECT_TRUE(log.says("does not repeat the nonce"));
}

TEST_F(Timestamp, RejectionIsReported) {
  EXPECT_FALSE(stamp("data", R"("hashAlg":"sha1")"));
  EXPECT_EQ(static_cast<LogBase&>(log).getLastJsonData().sbOfPathUtf8("timestampReply.pkiStatus.meaning"),
            "rejection");
}

TEST_F(Timestamp, GivenCertificateMustVouchForTheToken) {
  // Without requestTsaCert the token arrives without its signer's certificate and is refused, but
  // the reply remains in the folder for the checks below.
  EXPECT_FALSE(stamp("data", R"("requestTsaCert":false)"));
  const DataBuffer reply = authority->lastReply();

  EXPECT_EQ(verifyTimestampReply(reply, authority->identity(), *repository, log).status, 0) << log.text();
  // A second authority has the same subject, CN=TSA, but its own key, so a match by name alone
  // would wrongly pass.
  EXPECT_EQ(verifyTimestampReply(reply, OpenSslAuthority{}.identity(), *repository, log).status, -2);
  // The first 100 bytes cut the DER short, which gives the status of an unreadable reply, not that
  // of a failed check.
  EXPECT_EQ(verifyTimestampReply(reply.view().first(100), nullptr, *repository, log).status, -1);
}

}  // namespace
}  // namespace quorvan::test
