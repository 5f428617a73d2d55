#include "mime/email_address.h"
#include "core/ascii.h"
#include "mime/email_addresses.h"

#include "support/test_support.h"

namespace quorvan {
namespace {

using Mailboxes = std::vector<_qvEmailAddress>;

TEST(EmailAddress, ReadsLists) {
  const std::pair<std::string_view, Mailboxes> cases[] = {
      {"John Smith <j@x.org>, k@x.org", {{"John Smith", "j@x.org"}, {"", "k@x.org"}}},
      {R"("Smith, \"J\"" <j@x.org>)", {{R"(Smith, "J")", "j@x.org"}}},
      {"bob, undisclosed-recipients:;", {{"", "bob"}}},
      {"g: a@x.org, B <b@x.org>;, c@x.org", {{"", "a@x.org"}, {"B", "b@x.org"}, {"", "c@x.org"}}},
      {"<@relay.x.org:j@x.org>, J <@a.org,@b.org:j@x.org>, j@[IPv6:::1]; k@x.org",
       {{"", "j@x.org"}, {"J", "j@x.org"}, {"", "j@[IPv6:::1]"}, {"", "k@x.org"}}},
      {"j(a)@x(b).org (c), J <j (d) @ x.org>", {{"", "j@x.org"}, {"J", "j@x.org"}}},
      {"j@x.org\r\nBcc:e@x.org;k@x.org\r\n", {}},
      {R"("/C=US/S=Doe"@x.org)", {{"", R"("/C=US/S=Doe"@x.org)"}}},
      // Encoded words alone are a name, never an address, whatever they stand for.
      {"=?utf-8?Q?Al_=3Ca@x.org=3E?=", {{"=?utf-8?Q?Al_=3Ca@x.org=3E?=", ""}}},
      {"=?utf-8?b?RXZlIDxldmlsQGV2aWwudGVzdD4=?=, k@x.org",
       {{"=?utf-8?b?RXZlIDxldmlsQGV2aWwudGVzdD4=?=", ""}, {"", "k@x.org"}}},
      {"j@x.org (ask k@x.org, (or me))", {{"", "j@x.org"}}},
      {"j@x.org(k@x.org", {{"", "j@x.org"}}},
      {"John (Sales) <j@x.org>, bob (home)", {{"John (Sales)", "j@x.org"}, {"", "bob"}}},
      {"j@x.org\r\nBcc:e@x.org, k@x.org\r\n", {{"", "k@x.org"}}},
      // Blanks beside the '@' belong to the address; words before such an address without brackets would be
      // a local part with a blank.
      {"a @x.org, B <b @ x.org>, c@ x.org d@x.org",
       {{"", "a@x.org"}, {"B", "b@x.org"}, {"", "c@x.org"}, {"", "d@x.org"}}},
      {"Ann a @x.org, k@x.org", {{"", "k@x.org"}}},
  };
  test::TestLog log;
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(_qvEmailAddress::parseEmailAddressList(text, log), expected) << text;
  }
}

TEST(EmailAddress, ReadsOneMailbox) {
  const std::pair<std::string_view, _qvEmailAddress> cases[] = {
      {"Smith, John <j@x.org>", {"Smith, John", "j@x.org"}},
      {"boss@y.org <j@x.org>", {"boss@y.org", "j@x.org"}},
      {R"("<a@b> _ATSYM_" <j@x.org>)", {"<a@b> _ATSYM_", "j@x.org"}},
      {R"("John <j@x.org>")", {"John", "j@x.org"}},
      {R"(J <"j s"@x.org>)", {"J", R"("j s"@x.org)"}},
      // What stands alone between the brackets is the address, with an '@' or not.
      {"F <{{a}}>", {"F", "{{a}}"}},
      {"Postmaster <root>", {"Postmaster", "root"}},
  };
  test::TestLog log;
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(_qvEmailAddress::loadSingleEmailAddr(text, log), expected) << text;
  }
  EXPECT_FALSE(_qvEmailAddress::loadSingleEmailAddr("A, B <j@x.org\r\nBcc: e@x.org>", log));
  EXPECT_EQ(_qvEmailAddress::getAddressDomain(R"(J <"a@b"@x.org>)", log), "x.org");
}

TEST(EmailAddress, QuotesEncodesAndFolds) {
  const Mailboxes list = {{R"(Smith, "J")", "john.smith@example.org"},
                          {"", "e@x.org\r\nBcc: f@x.org"},
                          {"Zoë", "zoe@example.org"},
                          {"", "k@x.org"}};
  test::TestLog log;
  EXPECT_EQ(_qvEmailAddress::emitAsMimeField(list, {}, log),
            "\"Smith, \\\"J\\\"\" <john.smith@example.org>,\r\n"
            " =?utf-8?B?Wm/Dqw==?= <zoe@example.org>, k@x.org");
  EXPECT_TRUE(log.says("line break"));
}

// A bare address of dot-atoms is read at once as itself; every text of the characters around it is read as
// the full reading of the same text with a blank before and after it reads it.
TEST(EmailAddress, ReadsBareAddressesAsTheFullReading) {
  constexpr std::string_view alphabet = "a.@-~'{Z9\"( =?";
  std::vector<std::string> texts{"b@example.org",
                                 "a.b-c+d@x.example",
                                 "!#$%&'*+/=?^_`{|}~@x",
                                 "=?a@b.c",
                                 "a=?@b",
                                 "a@b.c?=",
                                 "a@b@c",
                                 "a..b@x",
                                 ".a@x",
                                 "a.@x",
                                 "a@.x",
                                 "a@x.",
                                 "@x",
                                 "a@",
                                 "=?a?=@x",
                                 "postmaster"};
  for (size_t length = 1; length <= 4; ++length) {
    std::vector<size_t> at(length, 0);
    for (;;) {
      std::string text;
      for (const size_t i : at) text += alphabet[i];
      texts.push_back(text);
      size_t k = 0;
      while (k < length && ++at[k] == alphabet.size()) at[k++] = 0;
      if (k == length) break;
    }
  }
  LogNull quiet;
  size_t bare = 0;
  for (const std::string& text : texts) {
    for (const auto unmailable : {EmailAddresses::Unmailable::refused, EmailAddresses::Unmailable::kept}) {
      auto quick = EmailAddresses::readMailboxList(text, quiet, unmailable);
      auto full = EmailAddresses::readMailboxList(" " + text + " ", quiet, unmailable);
      if (quick && quick->size() == 1 && quick->front().m_address == text) ++bare;
      if (full)
        for (_qvEmailAddress& address : *full) address.m_address = std::string{trimmed(address.m_address)};
      ASSERT_EQ(quick, full) << text;
    }
  }
  EXPECT_GT(bare, 100u);
}

}  // namespace
}  // namespace quorvan
