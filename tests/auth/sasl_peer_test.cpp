// CRAM-MD5 and DIGEST-MD5 against the server of Cyrus SASL.
#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#include "auth/sasl.h"
#include "core/ascii.h"
#include "core/string_ops.h"
#include "support/test_support.h"
#include "text/codecs/content_coding.h"

namespace quorvan::test {
namespace {

constexpr std::string_view realm = "lab.example";

// Cyrus's sample server, which speaks in lines of "S: " and "C: " with Base64. It reads from a FIFO, so
// that its replies can be read while it runs.
class CyrusServer {
public:
  CyrusServer(const TempFolder& folder, std::string_view mechanism) {
    // A server that ends early must fail the test, not end it.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string fifo = folder / "to_server";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string command =
        "cd " + folder.path() +
        " && SASL_CONF_PATH=. exec stdbuf -oL sasl-sample-server -s sample -d localhost -u " +
        std::string{realm} + " -m " + std::string{mechanism} + " < to_server 2>&1";
    m_output = popen(command.c_str(), "r");
    m_input = std::fopen(fifo.c_str(), "w");
  }

  ~CyrusServer() {
    if (m_input) std::fclose(m_input);
    if (m_output) pclose(m_output);
  }

  // The next message of the server; none once it has ended.
  std::optional<DataBuffer> receive() {
    char line[4096];
    while (m_output && std::fgets(line, sizeof line, m_output)) {
      m_transcript += line;
      if (std::string_view text{line}; text.starts_with("S: "))
        return ContentCoding::decodeBase64(text.substr(3));
    }
    return std::nullopt;
  }

  void send(std::string_view message) {
    std::fprintf(m_input, "C: %s\n", ContentCoding::encodeBase64(asBytes(message)).c_str());
    std::fflush(m_input);
  }

  // Whether the server took the login, as it says once it stops reading.
  bool accepted() {
    std::fclose(std::exchange(m_input, nullptr));
    while (receive()) {
    }
    return containsSubstring(m_transcript, "Username: j\u00f6rg@" + std::string{realm});
  }

  const std::string& transcript() const { return m_transcript; }

private:
  FILE* m_output = nullptr;
  FILE* m_input = nullptr;
  std::string m_transcript;
};

// A login that follows the server's lead: mechanism, challenge, answer, and for DIGEST-MD5 its proof.
bool logIn(std::string_view mechanism, std::string_view stored, std::string_view tried,
           std::string& transcript) {
  TempFolder folder;
  runPeer("printf %s '" + std::string{stored} + "' | saslpasswd2 -f " + folder / "sasldb2" + " -c -p -u " +
          std::string{realm} + " j\u00f6rg");
  folder.write("sample.conf", "pwcheck_method: auxprop\nauxprop_plugin: sasldb\nsasldb_path: " +
                                  folder / "sasldb2" + "\nmech_list: CRAM-MD5 DIGEST-MD5\n");

  CyrusServer server{folder, mechanism};
  const auto offered = server.receive();
  EXPECT_TRUE(offered && asText(*offered) == mechanism) << server.transcript();
  server.send(mechanism);
  const auto challenge = server.receive();
  EXPECT_TRUE(challenge) << server.transcript();
  if (!challenge) return false;

  if (mechanism == "CRAM-MD5") {
    server.send(cramMd5Response("j\u00f6rg", tried, *challenge));
  } else {
    TestLog log;
    const auto answer = digestMd5_calc({"j\u00f6rg", tried, "sample", "localhost"}, asText(*challenge), log);
    EXPECT_TRUE(answer) << log.text();
    server.send(answer.value_or(""));
    if (server.receive()) server.send("");
  }
  const bool accepted = server.accepted();
  transcript = server.transcript();
  return accepted;
}

TEST(CyrusSasl, TakesTheRightPasswordOnly) {
  for (const std::string_view mechanism : {"CRAM-MD5", "DIGEST-MD5"}) {
    // Latin-1 can hold the first, so DIGEST-MD5 hashes it so; the second stays UTF-8.
    for (const std::string_view password : {"päss wörd", "Жw"}) {
      std::string transcript;
      EXPECT_TRUE(logIn(mechanism, password, password, transcript)) << mechanism << '\n' << transcript;
    }
    std::string transcript;
    EXPECT_FALSE(logIn(mechanism, "päss wörd", "pass wörd", transcript)) << mechanism << '\n' << transcript;
  }
}

}  // namespace
}  // namespace quorvan::test
