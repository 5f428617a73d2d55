/*
 * Checks three parts of the TLS code on fixed data. The TLS 1.3 key schedule is compared with
 * published vectors; it keeps state, so the handshake keys are read before it advances. For TLS
 * 1.0, a helper builds and encrypts a record by hand and lets TlsSecurityParams open it, which
 * tests the padding check apart from any record writer. Certificate requirements are matched
 * against a certificate that openssl makes in a temporary folder.
 */
#include "crypto/cipher/crypt.h"
#include "crypto/hash/hmac.h"
#include "net/tls/certificate_checks.h"
#include "net/tls/tls13_key_schedule.h"
#include "support/test_support.h"

namespace quorvan::tls {
namespace {

using test::fromHex;

std::string keyAndIv(const TrafficKeys& keys) {
  return test::toHex(keys.key) + " " + test::toHex(keys.iv);
}

// RFC 8448, section 3.
TEST(Tls13KeySchedule, GivesThePublishedKeys) {
  Tls13KeySchedule schedule{*findCipherSuiteRow(0x1301),
                            fromHex("8bd4054fb55b9d63fdfbacf9f04b9f0d35e6d63f537563efd46272900f89492d"),
                            fromHex("860c06edc07858ee8e78f0e7428c58edd6b43f2ca3e6e95f02ed063cf0e1cad8")};
  EXPECT_EQ(keyAndIv(schedule.trafficKeys(Role::Server)),
            "3fce516009c21727d0f2e4e86ee403bc 5d313eb2671276ee13000b30");
  EXPECT_EQ(keyAndIv(schedule.trafficKeys(Role::Client)),
            "dbfaa693d1762c5b666af5d950258d01 5bd3c71b836e0b76bb73265f");

  // The same trafficKeys call gives other keys from here on, so the handshake keys have to be read
  // above this line.
  schedule.advanceToApplication(fromHex("9608102a0f1ccc6db6250b7b7e417b1a000eaada3daae4777a7686c9ff83df13"));
  EXPECT_EQ(keyAndIv(schedule.trafficKeys(Role::Server)),
            "9f02283b6c9c07efc26bb9f2ac92e356 cf782b88dd83549aadf1e984");
}

// Opens a TLS 1.0 record whose MAC is right and whose padding is as given.
bool opensWithPadding(ByteView padding) {
  LogNull log;
  const DataBuffer key = test::patternBytes(16);
  const TrafficKeys keys{test::patternBytes(20), key, key};
  // Payload, 20 MAC bytes and padding must fill whole 16-byte blocks. One padding byte gives 16 -
  // 21 % 16 = 11, and 11 + 20 + 1 = 32.
  const DataBuffer payload = test::patternBytes(16 - (20 + padding.size()) % 16);

  DataBuffer fragment = payload;
  // The MAC covers the payload's own length, not that of the padded fragment. The eight bytes of
  // Digest{8} take the place of the record sequence number.
  fragment.append(
      Hmac{HashId::Sha1, keys.macKey}
          .update(Digest{8})
          .update(encodeRecordHeader({ContentType::ApplicationData, Version::Tls10}, payload.size()))
          .update(payload)
          .finish());
  // The padding follows the MAC and is not covered by it, so only the padding check can notice a
  // changed byte.
  fragment.append(padding);
  EXPECT_TRUE(
      _qvCrypt::createNewCrypt(CipherId::Aes, CipherDirection::Encrypt, {CipherMode::Cbc, key, key}, log)
          ->processSegment(fragment, fragment.data(), log));

  DataBuffer opened;
  const auto params = TlsSecurityParams::create(*findCipherSuiteRow(0x002F), Version::Tls10, keys,
                                                CipherDirection::Decrypt, log);
  const bool authentic =
      params->open({ContentType::ApplicationData, Version::Tls10}, fragment, opened, log).has_value();
  EXPECT_EQ(opened, authentic ? payload : DataBuffer{});
  return authentic;
}

TEST(TlsSecurityParams, ChecksEveryByteOfAnyPadding) {
  for (size_t value = 0; value < 256; ++value) {
    DataBuffer padding;
    padding.appendCharN(value, value + 1);
    EXPECT_TRUE(opensWithPadding(padding)) << value;

    // The first byte lies farthest from the length byte at the end. For value 0 it is the length
    // byte itself: 128 then claims more padding than the 32-byte record holds.
    padding[0] ^= 0x80;
    EXPECT_FALSE(opensWithPadding(padding)) << value;
  }
}

TEST(TlsCertRequirement, MatchesTheNamedField) {
  const test::TempFolder folder;
  test::runPeer("openssl req -x509 -newkey ed25519 -nodes -subj /CN=example.com -keyout " + folder / "key" +
                " -out " + folder / "cert" +
                " -addext subjectAltName=DNS:a.example.org,DNS:b.example.org 2>&1");
  LogNull log;
  const auto cert = Certificate::createFromFile(folder / "cert", nullptr, log);

  // An unknown field name passes, so the false for "subjectcn" shows that the name was recognised
  // in lower case while the value was compared with case.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"SubjectCN", "*.example.com", true}, {"subjectcn", "Example.com", false}, {"IssuerDN", "CN=ex*", true},
      {"SAN", "b.example.org", true},       {"SAN", "example.com", false},       {"Unknown", "x", true},
  };
  for (const auto& [name, value, passes] : cases) {
    TlsSettings settings;
    settings.certReqName = name;
    settings.certReqValue = value;
    EXPECT_EQ(checkServerCertRequirement(*cert, settings, log), passes) << name << " " << value;
  }
}

}  // namespace
}  // namespace quorvan::tls
