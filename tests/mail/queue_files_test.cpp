// Queue files through the members that only C++ reaches: written to a given folder or file, and read back.

#include <filesystem>

#include "files/fs/file_sys.h"
#include "mail/smtppop/cls_mailman.h"
#include "mime/cls_email.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

Ref<ClsMailMan> configured() {
  auto mailman = makeRef<ClsMailMan>();
  mailman->put_SmtpHost("smtp.example.com");
  mailman->put_SmtpPort(2525);
  mailman->put_SmtpPassword("secret pw");
  mailman->put_StartTLS(true);
  return mailman;
}

Ref<ClsEmail> composed() {
  auto email = makeRef<ClsEmail>();
  EXPECT_FALSE(email->put_Subject("queued"));
  email->put_From("ann@example.com");
  email->put_Body("body\r\n");
  EXPECT_TRUE(email->AddTo("Bob", "bob@example.org"));
  EXPECT_TRUE(email->AddBcc("Hidden", "hidden@example.org"));
  return email;
}

TEST(QueueFiles, WrittenWholeIntoAFolderAndReadBackWithTheirSettings) {
  test::TempFolder folder;
  const auto mailman = configured();
  ASSERT_TRUE(mailman->SendQ2(*composed(), folder.path() + "/")) << mailman->get_LastErrorText().getUtf8();
  const std::string path = mailman->get_LastSendQFilename().getUtf8();
  EXPECT_TRUE(path.starts_with(folder.path() + "/e_"));
  EXPECT_TRUE(path.ends_with(".eml"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator{folder.path()}, {}), 1)
      << "no partial file is left";

  const std::string text = folder.read(path.substr(folder.path().size() + 1));
  EXPECT_TRUE(text.starts_with("x-sendMime: yes\r\nx-from: ann@example.com\r\n")) << text;
  EXPECT_NE(text.find("x-recipients: bob@example.org,hidden@example.org\r\n"), std::string::npos);
  EXPECT_EQ(text.find("x-smtpUsername"), std::string::npos) << "an empty value is no field";
  EXPECT_EQ(text.find("secret pw"), std::string::npos);
  test::TestLog log;
  const std::string sealed = ClsMailMan::relvoEncipher("k4rdzua", "secret pw", log);
  EXPECT_NE(text.find("x-smtpPassword: " + sealed + "\r\n"), std::string::npos);
  EXPECT_EQ(mailman->get_LastErrorText().getUtf8().find(sealed), std::string::npos) << "the log masks it";

  const auto reader = makeRef<ClsMailMan>();
  const Ref<ClsEmail> email = reader->LoadQueuedEmail(path);
  ASSERT_TRUE(email) << reader->get_LastErrorText().getUtf8();
  EXPECT_EQ(reader->get_SmtpHost().getUtf8(), "smtp.example.com");
  EXPECT_EQ(reader->get_SmtpPort(), 2525);
  EXPECT_EQ(reader->get_SmtpPassword().getUtf8(), "secret pw");
  EXPECT_TRUE(reader->get_StartTLS());
  EXPECT_EQ(email->get_NumBcc(), 1);
  EXPECT_EQ(email->GetBccAddr(0).getUtf8(), "hidden@example.org");
  EXPECT_FALSE(email->GetHeaderField("x-smtpHost"));
  EXPECT_EQ(email->get_Subject().getUtf8(), "queued");
}

TEST(QueueFiles, APasswordBeginningWithUFeffIsReadBackWhole) {
  test::TempFolder folder;
  for (const std::string password : {"\xEF\xBB\xBFpw", "\xEF\xBB\xBF\xEF\xBB\xBFpw", "pw"}) {
    const auto mailman = configured();
    mailman->put_SmtpPassword(XString{password});
    ASSERT_TRUE(mailman->SendQ2(*composed(), folder.path() + "/")) << mailman->get_LastErrorText().getUtf8();
    const auto reader = makeRef<ClsMailMan>();
    ASSERT_TRUE(reader->LoadQueuedEmail(mailman->get_LastSendQFilename().getUtf8()));
    EXPECT_EQ(reader->get_SmtpPassword().getUtf8(), password);
  }
}

// The raw queue writers read their list as SendMime does: an entry that names no address, or a source route
// after a name, fails before anything is queued.
TEST(QueueFiles, ARawListIsReadAsTheRawSendsReadIt) {
  const std::string mime = "From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\n\r\nbody\r\n";
  for (const std::string list :
       {"bob@example.org, <>", "bob@example.org, <(c)>", "bob@example.org, \"q\" @b.c:z@c.d",
        "bob@example.org, =?x?q?y?= @b.c:z@c.d"}) {
    const auto mailman = configured();
    EXPECT_FALSE(mailman->SendMimeQ("ann@example.com", XString{list}, XString{mime})) << list;
    EXPECT_FALSE(mailman->SendMimeBytesQ("ann@example.com", XString{list}, asBytes(mime))) << list;
    EXPECT_EQ(mailman->get_SmtpFailReason().getUtf8(), "InvalidSetting") << list;
    EXPECT_TRUE(mailman->get_LastSendQFilename().isEmpty()) << list;
  }
}

TEST(QueueFiles, AFilePathIsOverwrittenAndTwoNamesNeverMeet) {
  test::TempFolder folder;
  const auto mailman = configured();
  const std::string target = folder.write("fixed.eml", "old");
  ASSERT_TRUE(mailman->SendQ2(*composed(), target));
  EXPECT_TRUE(folder.read("fixed.eml").starts_with("x-sendMime: yes"));
  ASSERT_TRUE(mailman->SendQ2(*composed(), folder.path()));
  const std::string first = mailman->get_LastSendQFilename().getUtf8();
  ASSERT_TRUE(mailman->SendQ2(*composed(), folder.path()));
  EXPECT_NE(mailman->get_LastSendQFilename().getUtf8(), first);
}

TEST(QueueFiles, TheCipherRoundTripsAndBadBase64BecomesEmpty) {
  test::TestLog log;
  const std::string sealed = ClsMailMan::relvoEncipher("k4rdzua", "smtp.example.com", log);
  EXPECT_NE(sealed, "smtp.example.com");
  EXPECT_EQ(ClsMailMan::relvoDecipher("k4rdzua", sealed, log), "smtp.example.com");
  EXPECT_NE(ClsMailMan::relvoDecipher("other", sealed, log), "smtp.example.com");
  EXPECT_EQ(ClsMailMan::relvoDecipher("k4rdzua", "not base64 at all!", log), "");
  EXPECT_EQ(ClsMailMan::relvoEncipher("k4rdzua", "", log), "");
}

}  // namespace
}  // namespace quorvan
