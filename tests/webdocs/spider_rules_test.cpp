/*
 * Covers which paths a crawler may fetch and how it treats the links it finds. RobotsRules reads
 * the whole text in its constructor and then answers for a path and an agent. Of the link checks
 * only the outbound test needs a spider object, which must first be given its site by Initialize;
 * resolving, skipping and unwrapping are static calls on strings.
 */
#include "support/test_support.h"
#include "webdocs/spider/cls_spider.h"
#include "webdocs/spider/robots_rules.h"

namespace quorvan::test {
namespace {

TEST(RobotsRules, GroupsAgentsAndMatchesPrefixesInLowerCase) {
  // User-agent lines in a row share one group, so /private is closed to Other and qvbot alike. The
  // rules for * bind a named agent as well, which is why QvBot may not fetch /tmp/a. An empty
  // Disallow closes nothing.
  const RobotsRules rules{
      "Disallow: /before  # lines before any agent are for everyone\n"
      "User-agent: Other\r\nUSER-AGENT: qvbot\r\nDisallow: /Private\r\nAllow: /private/open\r\n"
      "Disallow:\n\nUser-agent: *\nDisallow: /tmp\n\nUser-agent: nobody\nDisallow: /\n"};
  struct Case {
    std::string_view path;
    std::string_view agent;
    bool disallowed;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/before/x", "someone", true},
           {"/private/open", "QvBot", true},  // Allow lines are not read
           {"/PRIVATE", "other", true},
           {"/private", "someone", false},
           {"/tmp/a", "QvBot", true},
           {"/", "someone", false},
           {"/anything", "Nobody", true},
       }) {
    EXPECT_EQ(rules.disallows(c.path, c.agent), c.disallowed) << c.path << ' ' << c.agent;
  }
  EXPECT_TRUE(RobotsRules{"\n # nothing\n"}.empty());
}

// RFC 9309, section 2.2: lines end with CR, LF or CR LF, and one file may mix them.
TEST(RobotsRules, EndsLinesAtCrLfAndCrLf) {
  // If a lone CR did not end a line, the first text would be a single line and none of its rules
  // would be found.
  for (const std::string_view text : {
           "User-agent: *\rDisallow: /private\r\rUser-agent: qvbot\rDisallow: /tmp\r",
           "User-agent: *\nDisallow: /private\n\nUser-agent: qvbot\nDisallow: /tmp",
           "User-agent: *\r\nDisallow: /private\r\n\r\nUser-agent: qvbot\r\nDisallow: /tmp\r\n",
           "User-agent: *\rDisallow: /private # a\r\n\nUser-agent: qvbot\nDisallow: /tmp",
       }) {
    const RobotsRules rules{text};
    EXPECT_TRUE(rules.disallows("/private/x", "someone")) << text;
    EXPECT_TRUE(rules.disallows("/tmp", "QvBot")) << text;
    EXPECT_FALSE(rules.disallows("/tmp", "someone")) << text;
  }
}

TEST(SpiderLinks, JudgesTheSiteByWholeHostNames) {
  ClsSpider spider;
  spider.Initialize("example.com");
  struct Case {
    std::string_view url;
    bool outbound;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"http://example.com/a", false},
           {"https://WWW.Example.COM:8443/a", false},
           {"http://example.com.evil.test/", true},
           {"http://notexample.com/", true},
           {"http://evil.test/example.com", true},
           {"http://evil.test/?u=http://example.com/", true},
           {"/relative/example.com", false},
       }) {
    EXPECT_EQ(spider.isOutboundUrl(c.url), c.outbound) << c.url;
  }
}

TEST(SpiderLinks, ResolvesAndSkips) {
  EXPECT_EQ(ClsSpider::getFullUrl("//cdn.test/x", "https://example.com/a/b"), "https://cdn.test/x");
  EXPECT_EQ(ClsSpider::getFullUrl("c?d=1", "http://example.com/a/b?q"), "http://example.com/a/c?d=1");
  // The base ends in a slash, so b counts as a directory and .. leads to /a/.
  EXPECT_EQ(ClsSpider::getFullUrl("../up", "http://example.com:8080/a/b/"), "http://example.com:8080/a/up");
  EXPECT_EQ(ClsSpider::getFullUrl("HTTPS://x.test/", "http://example.com/"), "HTTPS://x.test/");

  for (const std::string_view skipped :
       {"mailto:a@b", "JavaScript:void(0)", "/x.PDF", "/ads/doubleclick/x", "tel:+1", "DATA:,x", "news:a.b"})
    EXPECT_TRUE(ClsSpider::isSkippedUrl(skipped)) << skipped;
  // The extension must end the URL, so a query after .pdf keeps it, and a colon after a slash does
  // not make a scheme.
  for (const std::string_view kept :
       {"/x.pdf?page=2", "/x.docx", "/javascrip", "./a:b", "a/b:c", "Http://x.test/"})
    EXPECT_FALSE(ClsSpider::isSkippedUrl(kept)) << kept;

  std::string wrapped = "/redir.php?a=1&url=http%3A%2F%2Fexample.com%2Fx+y";
  // Replaces the string with the decoded url parameter, where + becomes a space.
  ClsSpider::unwrapRedirectUrl(wrapped);
  EXPECT_EQ(wrapped, "http://example.com/x y");
}

}  // namespace
}  // namespace quorvan::test
