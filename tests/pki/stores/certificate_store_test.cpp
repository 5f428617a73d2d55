// Writing stores and key containers, which scripts reach only through a PFX import.

#include <cstdlib>

#include "files/fs/file_sys.h"
#include "pki/keys/public_key.h"
#include "pki/stores/cls_cert_store.h"
#include "pki/stores/cls_csp.h"
#include "pki/x509/cert_bundles.h"
#include "pki/x509/cls_cert.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

// Gives each test empty store folders and a certificate with its key.
class Stores : public testing::Test {
protected:
  // All three variables must point into the temporary folder before a store is opened, or the
  // tests would change the real stores of the user running them.
  void SetUp() override {
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "QUORVAN_MACHINE_DIR"}) {
      setenv(variable, (m_folder / variable).c_str(), 1);
    }
    // With -keyout - the key is printed along with the certificate, so the certificate read from
    // this text has its key attached.
    const std::string pem = test::runPeer(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout - "
        "-subj /CN=Stored/emailAddress=a@b.c 2>/dev/null");
    m_cert = readPemCertificates(pem, "", m_log)->front();
  }

  test::TempFolder m_folder;
  test::TestLog m_log;
  Ref<Certificate> m_cert;
};

TEST_F(Stores, EveryKindKeepsCertificatesAndKeyLocations) {
  // The leading space, the line break, the dashes and the slash would each do damage if the name
  // went unescaped into a PEM text or a file name.
  const std::string container = " odd\n---/name";
  m_cert->setKeyProvInfo({container});
  const auto cert = ClsCert::createFromCert(m_cert, m_log);

  // Each opener takes the read-only flag, so the same loop can open every kind of store once for
  // writing and once for reading.
  const std::function<bool(ClsCertStore&, bool)> openers[] = {
      [](ClsCertStore& store, bool readOnly) { return store.OpenCurrentUserStore(readOnly); },
      [](ClsCertStore& store, bool readOnly) {
        // Used as a path, this name would climb out of the store folder. The last line of the test
        // shows the folder it gets instead: the first dot and the slash are escaped and the
        // letters are in upper case, giving %2E.%2FODD.
        return store.OpenWindowsStore("machine", "../odd", readOnly);
      },
      [](ClsCertStore& store, bool readOnly) { return store.OpenQuorvanStore(readOnly); },
      [&](ClsCertStore& store, bool readOnly) {
        return store.OpenFileStore(m_folder / "store.pem", readOnly);
      },
  };
  for (const auto& open : openers) {
    ClsCertStore writer;
    ClsCertStore reader;
    // The second add of the same certificate succeeds too but must not create a second entry,
    // which the count of 1 below confirms.
    ASSERT_TRUE(open(writer, false) && writer.AddCertificate(*cert) && writer.AddCertificate(*cert));
    ASSERT_TRUE(open(reader, true));
    EXPECT_EQ(reader.get_NumEmailCerts(), 1);
    // The address is found in spite of its capital A, and the container name comes back unchanged
    // from the stored form.
    EXPECT_EQ(reader.FindCertForEmail("A@b.c")->getCertificate()->getKeyProvInfo()->keyContainer, container);
    // A store opened read-only refuses the removal, so the certificate is still there for the
    // writer to remove.
    EXPECT_FALSE(reader.RemoveCertificate(*cert));

    // The reader is opened anew to see the store as it is after the removal.
    ASSERT_TRUE(writer.RemoveCertificate(*cert) && open(reader, true));
    EXPECT_EQ(reader.get_NumCertificates(), 0);
  }
  EXPECT_TRUE(FileSys::isDirectory(m_folder / "QUORVAN_MACHINE_DIR/certs/%2E.%2FODD"));
}

TEST_F(Stores, AFileThatIsNoStoreIsLeftAlone) {
  ClsCertStore store;
  ASSERT_TRUE(store.CreateMemoryStore() && store.AddCertificate(*ClsCert::createFromCert(m_cert, m_log)));
  // A failed open must leave the object on the store it had: the memory store still answers with
  // its one certificate below.
  EXPECT_FALSE(store.OpenFileStore(m_folder.write("letter.txt", "Dear all"), false));
  EXPECT_FALSE(store.CreateRegistryStore("HKLM", "Software"));
  EXPECT_EQ(store.get_NumCertificates(), 1);

  ASSERT_TRUE(store.OpenWindowsStore("CurrentUser", "root", true));
  // The folders from SetUp are empty, so these roots come from the system, and the machine that
  // runs the test needs its CA certificates installed.
  EXPECT_GT(store.get_NumCertificates(), 10);
}

// A self-signed certificate from openssl with the given subject and validity (YYYYMMDDHHMMSSZ).
Ref<Certificate> makeCertificate(const test::TempFolder& folder, const std::string& subject,
                                 const std::string& from, const std::string& to, LogBase& log) {
  // openssl ca needs a database, a folder for new certificates and a policy. The policy section is
  // empty, and -preserveDN keeps the subject all the same.
  const std::string config =
      folder.write("ca.cnf", "[ca]\ndefault_ca=c\n[c]\ndatabase=" + folder / "index.txt" +
                                 "\nnew_certs_dir=" + folder.path() + "\nserial=" + folder / "serial" +
                                 "\ndefault_md=sha256\npolicy=p\n[p]\n");
  // Emptied on each call, because openssl ca by default refuses a subject that its database
  // already lists as valid.
  folder.write("index.txt", "");
  // openssl ca accepts explicit start and end dates, so a certificate can be made that has already
  // expired. -batch answers its questions, and the subject must not contain a single quote.
  const std::string pem = test::runPeer(
      "cd " + folder.path() +
      " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem " + "-subj '" +
      subject + "' -out request.pem 2>/dev/null && openssl ca -batch -notext -preserveDN -config " + config +
      " -create_serial -selfsign -keyfile key.pem -in request.pem -startdate " + from + " -enddate " + to +
      " -out - 2>/dev/null");
  return readPemCertificates(pem, "", log)->front();
}

TEST_F(Stores, AnOpenStoreAloneAnswersASubjectSearch) {
  // The common name here equals the e-mail address in the fixture's certificate, so one search
  // text fits both. Validity ended in February 2020.
  const auto expiredByName =
      makeCertificate(m_folder, "/CN=a@b.c", "20200101000000Z", "20200201000000Z", m_log);
  ClsCertStore store;
  ASSERT_TRUE(store.CreateMemoryStore());
  ASSERT_TRUE(store.AddCertificate(*ClsCert::createFromCert(m_cert, m_log)));
  ASSERT_TRUE(store.AddCertificate(*ClsCert::createFromCert(expiredByName, m_log)));

  // A common name, even an expired one's, goes before an e-mail address.
  EXPECT_EQ(store.FindCertBySubject("a@b.c")->getCertificate()->getSubjectCN(), "a@b.c");
  // This search looks at the e-mail part alone, so it passes over the common name and finds the
  // other certificate.
  EXPECT_EQ(store.FindCertBySubjectE("a@b.c")->getCertificate()->getSubjectCN(), "Stored");

  // What was loaded before a store opened is seen by the part searches only.
  ClsCertStore later;
  ASSERT_TRUE(later.LoadPemStr(expiredByName->toPem()) && later.CreateMemoryStore());
  EXPECT_FALSE(later.FindCertBySubject("a@b.c"));
  EXPECT_TRUE(later.FindCertBySubjectCN("a@b.c"));
}

TEST_F(Stores, ANonExportableKeyCanBeUsed) {
  const MsKeyProvInfo location{"name"};
  // The false marks the stored key as not exportable.
  ASSERT_TRUE(KeyContainer{location}.store(*m_cert->getAttachedKey(), false, m_log));
  // Folder and file must be closed to other users, since the file holds a private key.
  EXPECT_EQ(FileSys::getStatus(m_folder / "XDG_DATA_HOME/quorvan/keys")->permissions, 0700u);
  EXPECT_EQ(FileSys::getStatus(m_folder / "XDG_DATA_HOME/quorvan/keys/name.pem")->permissions, 0600u);

  // Rebuilt from its DER, the certificate has no key attached, and the location set next is its
  // only way to one.
  const auto cert = Certificate::createFromDer(m_cert->getDer(), m_log);
  cert->setKeyProvInfo(location);
  EXPECT_TRUE(cert->getKeyForUse(m_log)->isPrivateKey());
  EXPECT_TRUE(cert->privateKeyNotExportable(m_log));
  // Using the key must not attach it to the certificate, or a later export could get at it by that
  // route.
  EXPECT_FALSE(cert->getKeyForExport(m_log) || cert->getAttachedKey());
}

TEST_F(Stores, ProviderSettingsSurviveTheirTextForm) {
  ClsCsp csp;
  csp.put_KeyContainerName("a/b");
  EXPECT_FALSE(csp.SetProviderName("OpenSC CSP"));
  EXPECT_TRUE(csp.SetProviderName(providerNames::strong));
  // The return value is the digest length in bits. Zero, as for Blowfish below, means the name was
  // not accepted, and the former cipher RC2 stays in the settings.
  EXPECT_EQ(csp.SetHashAlgorithm("sha256"), 256);
  EXPECT_EQ(csp.SetEncryptAlgorithm("Blowfish"), 0);
  EXPECT_EQ(csp.Serialize().view(), "Microsoft Strong Cryptographic Provider,a/b,8,7,1,1,RC2,SHA-256,3");

  ClsCsp restored;
  // A text with too few fields is refused, and the object can still be restored from a good one
  // afterwards.
  EXPECT_FALSE(restored.SetFromSerialized("too,short"));
  EXPECT_TRUE(restored.SetFromSerialized(csp.Serialize()));
  // 0x800C is the CryptoAPI identifier of SHA-256, so the name in the text is resolved to the
  // algorithm again.
  EXPECT_EQ(restored.getSettings().hash->id, 0x800Cu);

  ASSERT_TRUE(KeyContainer(StoreLocation::CurrentUser, "a/b").store(*m_cert->getAttachedKey(), true, m_log));
  // The slash cannot stand in a file name, so the listing has to turn the stored name back into
  // the original.
  EXPECT_EQ(restored.GetKeyContainerNames(), std::vector<std::string>{"a/b"});
}

TEST(Providers, ChoosesOneForASmartCard) {
  const std::string_view installed[] = {providerNames::base, "eToken Base", "Gemalto One", "Gemalto Two"};
  // An exact match ignores case and outer spaces and returns the trimmed request, not the
  // installed spelling. Part of a name takes the last provider that fits, Gemalto Two. No
  // preference skips the base provider listed first, and an unknown name falls back to a fixed one
  // that need not be installed.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" gemalto one ", "gemalto one"},
      {"gemalto", "Gemalto Two"},
      {"", "eToken Base"},
      {"unknown", "Microsoft Base Smart Card Crypto Provider"},
  };
  for (const auto& [preferred, chosen] : cases) {
    EXPECT_EQ(chooseSmartcardProvider(ProviderApi::CryptoApi, preferred, installed), chosen);
  }
}

}  // namespace
}  // namespace quorvan
