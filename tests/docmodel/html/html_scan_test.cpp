/*
 * Gives short pages to the HTML scanner and checks what it removes, decodes and collects. Each
 * scan starts with `setHtml`. The editing calls change the text that the scanner holds, which
 * `getHtmlSb` then returns, while the collecting calls fill a container of the caller's. The last
 * test checks the table that pairs content types with file extensions.
 */
#include "docmodel/html/html_scan.h"

#include "docmodel/html/content_type_table.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

std::string unSpamified(std::string_view html) {
  _qvHtml scan;
  scan.setHtml(html);
  scan.unSpamify();
  return scan.getHtmlSb();
}

std::vector<std::string> linkedDomains(std::string_view html) {
  _qvHtml scan;
  scan.setHtml(html);
  std::vector<std::string> domains;
  scan.collectLinkedDomains(domains);
  return domains;
}

TEST(HtmlScan, RemovesDeclarations) {
  // The `>` inside a closed comment doesn't end it. A comment left open with no `>` after it takes
  // the rest of the page.
  const std::string_view table[][2] = {
      {"see <!-- x --> here", "see  here"},
      // A comment ends where the tokenizer ends it; one left open, at the next '>'.
      {"<!-- a > b -->", ""},
      {"<!DOCTYPE html><p>x<!-- cut off", "<p>x"},
      {"<p>x<!-- open > y", "<p>x y"},
      // A "<!" in raw text or an attribute value is text.
      {"<script>if (a<!b) c = '>';</script><p title='<!x>'>",
       "<script>if (a<!b) c = '>';</script><p title='<!x>'>"},
  };
  for (const auto& [html, kept] : table) {
    _qvHtml scan;
    scan.setHtml(html);
    scan.removeDeclarations();
    EXPECT_EQ(scan.getHtmlSb(), kept);
  }
}

TEST(HtmlScan, DecodesOnlyInertEscapesInsideAnchors) {
  // In the first row `%65`, `%7E` and `&#46;` become `e`, `~` and `.`, but the `%65` between the
  // tags stays. A number needs no semicolon, so `&#65x` gives `Ax`, though only in a tag that is
  // closed. Incomplete escapes stay as written.
  const std::string_view table[][2] = {
      {"<A HREF=\"http://%65x%7E&#46;com\">%65</a>", "<A HREF=\"http://ex~.com\">%65</a>"},
      // Escapes that would become markup, controls or high bytes stay as written.
      {"<a href=\"%22%3E%3Cscript%0A%E9&#34;&#60;&#0;\">",
       "<a href=\"%22%3E%3Cscript%0A%E9&#34;&#60;&#0;\">"},
      {"<a title=\"%4\">x%", "<a title=\"%4\">x%"},
      {"<a href=\"x%", "<a href=\"x%"},
      {"<a href=x&#65x%", "<a href=x&#65x%"},
      {"<a x=&#65x>", "<a x=Ax>"},
      {"<a x=&#>", "<a x=&#>"},
  };
  for (const auto& [html, clean] : table) EXPECT_EQ(unSpamified(html), clean) << html;
}

TEST(HtmlScan, CollectsLinkedDomains) {
  // The result isn't in page order, and the scheme is put in lower case.
  EXPECT_EQ(linkedDomains("https://b.test/x and HTTP://a.test/y"),
            (std::vector<std::string>{"http://a.test", "https://b.test"}));
  // The user part is cut from an address in an href, but kept for one in plain text.
  EXPECT_EQ(linkedDomains(R"(<a href="http://me@good.test/p">, http://user@plain.test)"),
            (std::vector<std::string>{"http://good.test", "http://user@plain.test"}));
  // An `@` after the first slash belongs to the path, so the host is what stands before that
  // slash.
  EXPECT_EQ(linkedDomains(R"(<a href="http://evil.test/@good.test">)"),
            (std::vector<std::string>{"http://evil.test"}));
  // Neither localhost nor a scheme without a host gives an entry.
  EXPECT_EQ(linkedDomains("http://localhost/ and \"http://"), std::vector<std::string>{});

  _qvHtml scan;
  // User and port are both cut from the host, so the link and the first plain address fall
  // together as `a.test`.
  scan.setHtml(R"(<a href="http://u@a.test:81/">http://a.test/ http://b.test)");
  std::unordered_set<std::string> hosts;
  scan.collectUniqueHosts(hosts);
  EXPECT_EQ(hosts, (std::unordered_set<std::string>{"a.test", "b.test"}));
}

TEST(HtmlScan, ReadsAnchorsAndTags) {
  _qvHtml scan;
  scan.setHtml(R"(<A HREF="mailto:me@x.test?s=1">m</A><a  title='a>b' href="c:\d">d</a><a name=x>)");
  std::vector<std::string> targets;
  scan.getAnchorTargets(targets);
  // A mail address gives its domain without the query, and `c:\d` gives what stands before the
  // backslash. The anchor without an href adds nothing.
  EXPECT_EQ(targets, (std::vector<std::string>{"x.test", "c:"}));

  std::vector<std::string> hrefs;
  scan.getAnchorHrefs(hrefs);
  // Backslashes become slashes here, while the raw tags below keep theirs.
  EXPECT_EQ(hrefs, (std::vector<std::string>{"mailto:me@x.test?s=1", "c:/d"}));

  std::vector<std::string> raw;
  scan.getTagsByName("a", false, raw);
  // Raw tags keep their spacing and quotes, but the tag name is in lower case and the closing `>`
  // is left off.
  EXPECT_EQ(raw, (std::vector<std::string>{R"(<a HREF="mailto:me@x.test?s=1")",
                                           R"(<a  title='a>b' href="c:\d")", "<a name=x"}));
}

TEST(HtmlScan, EditsMarkedSections) {
  _qvHtml scan;
  scan.setHtml("a<!--ad -->x<!--/ad -->b<!--ad -->y<!--/ad -->c");
  // Replacing keeps both markers, so the section can be found again. Only the first of the two
  // sections changes.
  scan.replaceMarkedSection("ad", "Z");
  EXPECT_EQ(scan.getHtmlSb(), "a<!--ad -->Z<!--/ad -->b<!--ad -->y<!--/ad -->c");
  // Removing takes the markers along with the content, again for the first section only.
  scan.removeMarkedSection("ad");
  EXPECT_EQ(scan.getHtmlSb(), "ab<!--ad -->y<!--/ad -->c");
  scan.removeMarkedSection("none");
  // `c` occurs in the text but names no marker, so nothing may change.
  scan.replaceMarkedSection("c", "x");
  EXPECT_EQ(scan.getHtmlSb(), "ab<!--ad -->y<!--/ad -->c");
}

TEST(ContentTypeTable, MapsTypesAndExtensions) {
  EXPECT_EQ(contentTypeToExtensionEntry(0), "image/jpeg");
  EXPECT_EQ(contentTypeToExtensionEntry(1), "jpg");
  // The table is flat, with a type at each even index and its extension right after it. Its 198
  // pairs end at index 395, and 396 is past the end and gives an empty string.
  EXPECT_EQ(contentTypeToExtensionEntry(2 * 198 - 1), "xof");
  EXPECT_EQ(contentTypeToExtensionEntry(2 * 198), "");

  const std::string_view table[][2] = {
      {"text/html", "html"},
      {"application/octet-stream", "dat"},
      {"application/x-sh", "sh"},
      {"application/x-stuffit", "sit"},
      {"application/x-wais-source", "src"},
      {"application/vnd.ms-pkipko", "pko"},
      {"text/x-setext", "etx"},
      {"video/x-sgi-movie", "movie"},
      {"application/internet-property-stream", "acx"},
      {"application/x-internet-signup", "ins"},
      {"application/x-shar", "shar"},
      {"application/x-sv4cpio", "sv4cpio"},
      {"application/x-sv4crc", "sv4crc"},
  };
  // The extension can't be derived from the type's name: `application/octet-stream` gives `dat`.
  for (const auto& [type, extension] : table) EXPECT_EQ(extensionOfContentType(type), extension) << type;

  // Several extensions lead to one type, so the two directions don't mirror each other: `htm`
  // gives `text/html`, which gives back `html`. Both lookups ignore case.
  EXPECT_EQ(contentTypeOfExtension("HTM"), "text/html");
  EXPECT_EQ(contentTypeOfExtension("stm"), "text/html");
  EXPECT_EQ(contentTypeOfExtension("p7c"), "application/x-pkcs7-mime");
  EXPECT_EQ(contentTypeOfExtension("none"), "");
  EXPECT_EQ(extensionOfContentType("image/JPEG"), "jpg");
}

}  // namespace
}  // namespace quorvan::test
