// What a script cannot reach: importing a PFX into the stores, and the reader of OCSP responses.

#include <cstdlib>

#include "docmodel/json/cls_json_object.h"
#include "pki/keystores/cls_pfx.h"
#include "pki/x509/ocsp_response.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

// A CA and a certificate with the serial number 0A01 that it issued.
struct Authority : TempFolder {
  Authority() {
    // Starts with a space because it is appended straight to the other arguments.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    openssl("req -x509 -subj /CN=CA -keyout ca.key -out ca.pem" + key);
    // The CA signs the leaf directly, without a request file. The serial number has to be the one
    // in the OCSP index below.
    openssl(
        "req -x509 -subj /CN=Leaf -CA ca.pem -CAkey ca.key -set_serial 0x0A01 -keyout leaf.key -out "
        "leaf.pem" +
        key);
  }

  // Error output is dropped so that the returned text holds only what the command prints as its
  // result.
  std::string openssl(const std::string& arguments) const {
    return runPeer("cd " + path() + " && openssl " + arguments + " 2>/dev/null");
  }
};

}  // namespace

TEST(PfxImport, AStoredCertificateFindsItsKey) {
  const Authority authority;
  // Has to precede the import, so that the store and the key container land in the temporary
  // folder. It stays set after the test.
  setenv("XDG_DATA_HOME", (authority / "data").c_str(), 1);

  ClsPfx pfx;
  // The order decides the indices in the report: the leaf becomes cert[0] and the CA cert[1].
  ASSERT_TRUE(
      pfx.LoadPem(authority.read("leaf.key") + authority.read("leaf.pem") + authority.read("ca.pem"), ""));
  // With "none" for the root store the CA is left out, hence the false for cert[1].
  const ClsPfx::ImportOptions options{.leafStore = "My", .rootStore = "none"};
  ASSERT_TRUE(pfx.ImportToWindows(options)) << pfx.get_LastErrorText().getUtf8();

  const Ref<ClsJsonObject> report = pfx.LastJsonData();
  EXPECT_TRUE(report->boolOf("cert[0].imported"));
  EXPECT_FALSE(report->boolOf("cert[1].imported"));
  // The import gives the key a name and records it in the PFX as well, which ties the certificate
  // to its container.
  EXPECT_EQ(pfx.GetSafeBagAttr(true, 0, "keyName"), report->sbOfPathUtf8("key[0].name"));
  EXPECT_FALSE(pfx.ImportToWindows(options)) << "the key exists, and may not be overwritten";

  TestLog log;
  // This certificate is read from a bare PEM file without a key, so the key found next can only
  // come from what the import stored.
  const Ref<Certificate> cert = Certificate::createFromFile(authority / "leaf.pem", nullptr, log);
  const auto key = cert->getKeyForUse(log);
  ASSERT_TRUE(key) << log.text();
  EXPECT_TRUE(cert->matchesKey(*key, log));
  // The options did not ask for an exportable key, so it may be used but not handed out.
  EXPECT_FALSE(cert->getKeyForExport(log));
}

TEST(OcspResponse, DescribesWhatOpenSslAnswers) {
  const Authority authority;
  // A line of openssl's CA database, separated by tabs: R for revoked, expiry, revocation time
  // with reason, serial number, file and subject.
  authority.write("index", "R\t400101000000Z\t200102030405Z,keyCompromise\t0A01\tunknown\t/CN=Leaf\n");
  // openssl answers from the index without a server, and the CA signs as responder. Serial 7 is
  // not in the index, so the second answer is "unknown".
  authority.openssl(
      "ocsp -index index -CA ca.pem -rsigner ca.pem -rkey ca.key -issuer ca.pem -cert leaf.pem -serial 7 "
      "-respout response");
  const std::string der = authority.read("response");

  TestLog log;
  ClsJsonObject json;
  ASSERT_EQ(parseOcspReply(asBytes(der), json, log), OcspResponse::successful) << log.text();
  // Status 1 is revoked and 2 is unknown. The two-digit year 20 becomes 2020, and the reason is
  // the raw byte 1, keyCompromise, not the digit. nextUpdate is empty because the command sets no
  // validity period.
  const std::pair<const char*, const char*> members[] = {
      {"responseTypeName", "ocspBasic"},
      {"response.responderIdChoice", "Name"},
      {"response.cert[0].serialNumber", "0A01"},
      {"response.cert[0].status", "1"},
      {"response.cert[0].revocationTime", "20200102030405Z"},
      {"response.cert[0].revocationReason", "\x01"},
      {"response.cert[0].nextUpdate", ""},
      {"response.cert[1].status", "2"},
  };
  for (const auto& [path, value] : members) EXPECT_EQ(json.sbOfPathUtf8(path), value) << path;

  EXPECT_EQ(parseOcspReply(asBytes(der).first(der.size() - 1), json, log), -1);
  EXPECT_EQ(parseOcspReply(fromHex("3003 0a0106"), json, log), OcspResponse::unauthorized);
  // A reply that is not successful has no body, and its status is the answer; one that cannot be read leaves
  // nothing of it, not even an unknown status.
  EXPECT_EQ(parseOcspReply(fromHex("3003 0a0103"), json, log), 3);
  EXPECT_EQ(json.intOf("responseStatus"), 3);
  // 0x63 is 99, which no OCSP status uses. The JSON object still holds the 3 from the call before,
  // so the check below proves that it is removed.
  EXPECT_EQ(parseOcspReply(fromHex("3003 0a0163"), json, log), -1);
  EXPECT_FALSE(json.hasMember("responseStatus"));
}

}  // namespace quorvan::test
