// A NUL in a sender or recipient, which a script cannot pass yet: the call fails before it connects.

#include <functional>

#include "mail/smtppop/cls_mailman.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

using namespace std::string_view_literals;

TEST(SmtpAddresses, ANulFailsTheCallBeforeItConnects) {
  const XString withNul{"bob@example.org\0.evil.test"sv};
  const XString plain{"ann@example.com"};
  const XString mime{"Subject: x\r\n\r\nbody\r\n"};
  const std::pair<std::string_view, std::function<bool(ClsMailMan&)>> cases[] = {
      {"SendMime sender", [&](ClsMailMan& m) { return m.SendMime(withNul, plain, mime, nullptr); }},
      {"SendMime recipients", [&](ClsMailMan& m) { return m.SendMime(plain, withNul, mime, nullptr); }},
      {"SendMimeBytes",
       [&](ClsMailMan& m) { return m.SendMimeBytes(plain, withNul, asBytes(mime.view()), nullptr); }},
      {"QuickSend",
       [&](ClsMailMan& m) { return m.QuickSend(withNul, plain, "s", "b", "127.0.0.1", nullptr); }},
      {"SendMimeQ", [&](ClsMailMan& m) { return m.SendMimeQ(plain, withNul, mime); }},
  };
  for (const auto& [name, send] : cases) {
    const auto mailman = makeRef<ClsMailMan>();
    // A port that nothing listens on: a call that tried to connect would fail another way.
    mailman->put_SmtpHost("127.0.0.1");
    mailman->put_SmtpPort(1);
    EXPECT_FALSE(send(*mailman)) << name;
    const std::string log = mailman->get_LastErrorText().getUtf8();
    EXPECT_NE(log.find("An address holds a CR, LF or NUL: nothing is sent."), std::string::npos)
        << name << log;
    EXPECT_EQ(mailman->get_SmtpSessionLog().getUtf8(), "") << name;
  }
}

}  // namespace
}  // namespace quorvan
