/*
 * Tests the client side of SSPI logins. NTLM runs within the process against NtlmServer, which
 * checks the client's final message by computing the responses itself. Kerberos runs against a
 * Python script that is started and stopped around each test and accepts the client's token. Both
 * use the same credentials, whose password must match the one the Kerberos peer knows.
 */
#include "auth/sspi.h"

#include "auth/ntlm_engine.h"
#include "auth/ntlm_responses.h"
#include "core/string_ops.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

constexpr Credentials ann{"example.test", "ann", "secret"};
constexpr std::string_view service = "HTTP@www.example.test";

// Plays the server for authenticate: exchangePackage answers the client's first message with a
// challenge, and sendFinal judges the last. The calls must come in that order, as the second
// relies on the challenge kept by the first.
class NtlmServer : public PackageExchange3 {
public:
  std::optional<DataBuffer> exchangePackage(ByteView token, LogBase& log) override {
    m_engine.targetName = "server";
    m_challenge = m_engine.genType2(token, log).value();
    // An empty package still counts as a reply, so the failure arises when the client tries to
    // process it, not in the exchange.
    return isBroken ? DataBuffer{} : m_challenge;
  }

  bool sendFinal(ByteView token, LogBase& log) override {
    m_engine.version = 2;
    // The password is the right one whatever the client used. After loadType3 has taken in the
    // client's message, genType3 makes the final message for the same challenge, and its responses
    // differ from the client's if the passwords do.
    if (!m_engine.password.setSecString(ann.password, log) || !m_engine.loadType3(token, log)) return false;

    const auto responsesOf = [&](ByteView type3) {
      return ntlm::decodeType3(type3, codepage::kOem, log).value().responses;
    };
    return ntlm::areEqual(responsesOf(token), responsesOf(m_engine.genType3(m_challenge, log).value()));
  }

  bool isBroken = false;

private:
  NtlmEngine m_engine;
  DataBuffer m_challenge;
};

TEST(Sspi, RunsEachNtlmExchangeAfresh) {
  TestLog log;
  QuorvanSSPI sspi;
  NtlmServer server;
  // Leaves an exchange half done on purpose; authenticate must start over on the same object.
  EXPECT_TRUE(sspi.sspiBegin("NTLM", "", ann, log));
  EXPECT_TRUE(sspi.authenticate("ntlm", "", ann, server, log)) << log.text();
  EXPECT_FALSE(sspi.authenticate("NTLM", "", {"", "ann", "wrong"}, server, log));

  server.isBroken = true;
  EXPECT_FALSE(sspi.authenticate("NTLM", "", ann, server, log));
  EXPECT_TRUE(log.says("failed to prepare next package"));
}

TEST(Sspi, SaysWhatThisSystemLacks) {
  TestLog log;
  QuorvanSSPI sspi;
  EXPECT_FALSE(sspi.sspiBegin("MSN", service, ann, log));
  EXPECT_FALSE(sspi.sspiBegin("NTLM", "", {"", "default", "default"}, log));
  EXPECT_FALSE(sspi.sspiBegin("Kerberos", "", ann, log));
  // The three failed begins above must not leave a package selected.
  EXPECT_FALSE(sspi.sspiNext({}, log));

  for (const char* reason : {"package index by name", "no default NTLM credentials",
                             "the service and the host", "No SSPI package is selected."}) {
    EXPECT_TRUE(log.says(reason));
  }
}

class Kerberos : public testing::Test {
protected:
  // The environment is set before the peer starts, as child processes inherit it. The ticket cache
  // lies in the temporary folder, so tickets of the user running the tests play no part.
  void SetUp() override {
    for (const char* name : {"KRB5_CONFIG", "KRB5_KDC_PROFILE"})
      setenv(name, (m_folder / "krb5.conf").c_str(), 1);
    setenv("KRB5CCNAME", (m_folder / "tickets").c_str(), 1);
    setenv("KRB5RCACHEDIR", m_folder.path().c_str(), 1);
    peer("start " + m_folder.path());
  }

  // Runs before the fixture's members are destroyed, so the folder still exists when the peer is
  // told to stop.
  void TearDown() override { peer("stop " + m_folder.path()); }

  static std::string peer(const std::string& arguments) {
    return runPeer("/usr/bin/python3 tests/auth/kerberos_peer.py " + arguments);
  }

  // The name under which the service knows the client, or else the log.
  static std::string logIn(std::string_view package, const Credentials& credentials,
                           bool forgeReply = false) {
    TestLog log;
    QuorvanSSPI sspi;
    const std::optional<DataBuffer> token = sspi.sspiBegin(package, service, credentials, log);
    if (!token) return log.text();

    // The peer prints the client's name, a blank and its reply in hex; the name is read up to the
    // first blank, the reply after the last.
    const std::string output = peer("accept " + test::toHex(*token));
    DataBuffer reply = fromHex(getAfterFinal(output, " "));
    // Flipping one bit of the last byte spoils the reply, so the client must notice that the
    // service has not proved itself.
    if (forgeReply) reply[reply.size() - 1] ^= 1;

    const std::optional<SspiStep> step = sspi.sspiNext(reply, log);
    return step && step->finished ? std::string{getBefore(output, " ")} : log.text();
  }

private:
  TempFolder m_folder;
};

TEST_F(Kerberos, LogsInWithAPasswordOrTheTicketCache) {
  for (const char* package : {"Negotiate", "Kerberos"}) {
    EXPECT_EQ(logIn(package, ann), "ann@EXAMPLE.TEST");
    EXPECT_PRED2(containsSubstring, logIn(package, ann, true), "NOT authenticated");
    EXPECT_PRED2(containsSubstring, logIn(package, {"", "ann", "wrong"}), "Failed to acquire credentials");
    // No credentials and no tickets: this would succeed if the password logins above had left a
    // ticket in the cache.
    EXPECT_PRED2(containsSubstring, logIn(package, {}), "NOT authenticated");
  }

  // Has to come after the loop, since it fills the cache that the loop needs empty.
  runPeer("echo secret | kinit ann");
  EXPECT_EQ(logIn("Negotiate", {}), "ann@EXAMPLE.TEST");
  EXPECT_EQ(logIn("Kerberos", {"", "default", "default"}), "ann@EXAMPLE.TEST");
}

}  // namespace
}  // namespace quorvan::test
