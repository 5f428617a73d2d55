// Message sizes by number, a member that only C++ reaches, against Dovecot's POP3 server on loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/smtppop/cls_mailman.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(fd);
  return ntohs(address.sin_port);
}

// Dovecot in the background with its own folders; the master's pid file says whom to stop.
class Dovecot {
public:
  explicit Dovecot(const std::vector<std::string>& messages) {
    const std::string dir = m_folder.path();
    std::filesystem::permissions(dir, std::filesystem::perms::all & ~std::filesystem::perms::others_write &
                                          ~std::filesystem::perms::group_write);
    const bool asRoot = getuid() == 0;
    const std::string owner = test::runPeer("id -un");
    const std::string group = test::runPeer("id -gn");
    m_folder.write("passwd", "anna:{PLAIN}secret-1::::::\n");
    const std::string maildir = dir + "/home/anna/Maildir";
    for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(maildir + "/" + sub);
    for (size_t index = 0; index < messages.size(); ++index) {
      m_folder.write("home/anna/Maildir/cur/" + std::to_string(1700000000 + index) + ".M" +
                         std::to_string(index) + "P1.test:2,",
                     messages[index]);
    }
    if (asRoot) test::runPeer("chown -R nobody:nogroup '" + dir + "/home'");
    const std::string users = asRoot ? "uid=nobody gid=nogroup"
                                     : "uid=" + std::to_string(getuid()) + " gid=" + std::to_string(getgid());
    const std::string head =
        "base_dir = " + dir + "/run\nstate_dir = " + dir + "/state\nlog_path = " + dir +
        "/dovecot.log\nprotocols = pop3\nlisten = 127.0.0.1\nssl = no\ndisable_plaintext_auth = no\n"
        "auth_mechanisms = plain\nauth_failure_delay = 0\n" +
        (asRoot ? std::string{}
                : "default_login_user = " + trim(owner) + "\ndefault_internal_user = " + trim(owner) +
                      "\ndefault_internal_group = " + trim(group) + "\n") +
        "passdb {\n  driver = passwd-file\n  args = " + dir +
        "/passwd\n}\nuserdb {\n  driver = static\n  args = " + users + " home=" + dir +
        "/home/%n\n}\nmail_location = maildir:~/Maildir\n"
        "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    port = ";
    const std::string tail =
        "\n  }\n}\nservice anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
    // Without -F the master binds its listeners and then goes to the background, or fails when it cannot.
    // The port was free when it was chosen, but another process may take it first: then try another.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
      m_port = freePort();
      m_config = m_folder.write("dovecot.conf", head + std::to_string(m_port) + tail);
      started = std::system(("dovecot -c '" + m_config + "'").c_str()) == 0;
    }
    EXPECT_TRUE(started) << m_folder.read("dovecot.log");
  }

  ~Dovecot() {
    const std::string pid = trim(m_folder.read("run/master.pid"));
    if (!pid.empty()) kill(std::stoi(pid), SIGTERM);
  }

  int port() const { return m_port; }

private:
  static std::string trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  test::TempFolder m_folder;
  int m_port = 0;
  std::string m_config;
};

bool succeeded(ClsMailMan& mailman) {
  const std::string log = mailman.get_LastErrorText().getUtf8();
  return log.find("Success.") != std::string::npos && log.find("Failed.") == std::string::npos;
}

TEST(Pop3Sizes, BySequenceNumberAsListGivesThem) {
  const std::string first = "Subject: one\r\n\r\nshort\r\n";
  const std::string second = "Subject: two\r\n\r\n" + std::string(3000, 'x') + "\r\n";
  Dovecot server{{first, second}};
  auto mailman = makeRef<ClsMailMan>();
  mailman->put_MailHost("127.0.0.1");
  mailman->put_MailPort(server.port());
  mailman->put_PopUsername("anna");
  mailman->put_PopPassword("secret-1");

  EXPECT_EQ(mailman->GetSizeBySeqNum(2), static_cast<int>(second.size()))
      << mailman->get_LastErrorText().getUtf8();
  EXPECT_TRUE(succeeded(*mailman));
  EXPECT_EQ(mailman->GetSizeBySeqNum(1), static_cast<int>(first.size()));

  // No such message: the server refuses the number past the end; none below 1 is asked for.
  for (const int msgnum : {3, 0, -1}) {
    EXPECT_EQ(mailman->GetSizeBySeqNum(msgnum), 0) << msgnum;
    EXPECT_FALSE(succeeded(*mailman)) << msgnum;
  }
  // The session outlived the refusals.
  EXPECT_EQ(mailman->GetSizeBySeqNum(1), static_cast<int>(first.size()));

  // Wrong credentials: no session, so no size.
  auto refused = makeRef<ClsMailMan>();
  refused->put_MailHost("127.0.0.1");
  refused->put_MailPort(server.port());
  refused->put_PopUsername("anna");
  refused->put_PopPassword("wrong");
  EXPECT_EQ(refused->GetSizeBySeqNum(1), 0);
  EXPECT_FALSE(succeeded(*refused));
  EXPECT_NE(refused->get_LastErrorText().getUtf8().find("-ERR"), std::string::npos)
      << refused->get_LastErrorText().getUtf8();
}

}  // namespace
}  // namespace quorvan
