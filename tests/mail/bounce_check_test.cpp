// The patterns of the subject and sender lists, and the classifier on e-mail objects of C++ callers.

#include "mail/smtppop/bounce_check.h"
#include "mail/smtppop/cls_bounce.h"
#include "mime/email2.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

// Runs a table of texts and patterns through wildcardMatch, where a pattern must cover the text
// from first to last character, and then passes one bounce mail to the classifier as a parsed
// Email2 object. The two tests share no state.
TEST(BounceCheck, WildcardsMatchTheWholeTextInEitherCase) {
  // The table holds only views, so this string must outlive it.
  const std::string longText(5000, 'a');
  const struct {
    std::string_view text, pattern;
    bool matches;
  } cases[] = {
      {"Undelivered Mail Returned to Sender", "*undelivered mail returned*", true},
      {"Re: Undelivered Mail Returned", "*Undelivered Mail Returned*", true},
      {"Undelivered", "*Undelivered Mail Returned*", false},
      {"Warning: message 1a2 delayed 4 hours", "Warning: message * delayed * hours", true},
      {"Warning: message 1a2 delayed 4 hours!", "Warning: message * delayed * hours", false},
      {"", "*", true},
      {"abc", "", false},
      {"Your message to bob was not delivered because", "Your email to*was not delivered*", false},
      // Many stars over a long text that almost matches: answered without exponential backtracking.
      {longText, "*a*a*a*a*a*a*a*a*a*a*b", false},
  };
  for (const auto& [text, pattern, matches] : cases) {
    EXPECT_EQ(BounceCheck::wildcardMatch(text, pattern), matches) << pattern;
  }
}

TEST(BounceCheck, ExaminesAnEmailObject) {
  test::TestLog log;
  const std::string_view mime =
      "From: MAILER-DAEMON@mx.example.net\r\nTo: ann@example.com\r\nSubject: Undeliverable: lunch\r\n"
      "Content-Type: text/plain\r\n\r\nDelivery to the following recipients failed.\r\n\r\n   "
      "bob@example.org\r\n";
  const auto email = Email2::createFromMimeText(makeRef<_qvEmailCommon>(), mime, true, log);
  ASSERT_TRUE(email);

  auto bounce = makeRef<ClsBounce>();
  ASSERT_TRUE(bounce->ExamineEmail2(*email));
  EXPECT_EQ(bounce->get_BounceType(), 1);
  EXPECT_EQ(bounce->get_BounceAddress().view(), "bob@example.org");
  // The log gives a finer type than the property: 1.10 here, against plain 1.
  EXPECT_TRUE(bounce->get_LastErrorText().view().find("Bounce type 1.10") != std::string_view::npos);

  // A number with no description yields this word, not an empty text.
  EXPECT_EQ(BounceCheck::bounceTypeDescription(16), "Undefined");
}

}  // namespace
}  // namespace quorvan
