/*
 * Feeds small pages to the HTML helpers and compares exact output, mostly from tables of input and
 * expected text. The charset tests belong together: one finds the declared charset, one writes a
 * declaration into the head, and the conversion test needs both, since it reads the old
 * declaration and replaces it. `declaration` spells the meta tag that both writing paths must
 * produce.
 */
#include "docmodel/html/html_help.h"

#include "support/test_support.h"
#include "text/convert/encoding_convert.h"

namespace quorvan::test {
namespace {

using Html = _qvHtmlHelp;

std::string declaration(std::string_view charset) {
  return R"(<META http-equiv="Content-Type" content="text/html;charset=)" + std::string{charset} + "\">";
}

TEST(HtmlHelp, ReadsAttributesByTheirWholeName) {
  // `data-href` must not pass for `href`, while the case of the name is ignored. This reader trims
  // the value and turns backslashes into slashes; the next one keeps the backslash.
  EXPECT_EQ(Html::getAttrValue(R"(<a data-href="no" HREF=' c:\dir '>)", "href"), "c:/dir");
  EXPECT_EQ(Html::getSpacedAttrValue(R"(<a href="c:\dir">)", "href"), R"(c:\dir)");
  // An unquoted value and one whose quote is left open both read as empty.
  EXPECT_EQ(Html::getAttrValue("<a href=x>", "href"), "");
  EXPECT_EQ(Html::getAttrValue("<a href=\"x>", "href"), "");
}

TEST(HtmlHelp, CleansTags) {
  // The first tag is taken out of the text, closed if need be, and its values are quoted. Double
  // quotes are used unless the value holds one, as in `a"b`, which gets single quotes. The escaped
  // `\"` becomes `&quot;`, a line break becomes one space, and the stray `c 2` is dropped.
  const std::string_view table[][2] = {
      {"no tag", ""},
      {"<br>", "<br>"},
      {"<p", "<p>"},
      {"x <img  SRC = x  alt='a\r\nb'>", "<img SRC=\"x\" alt='a b'>"},
      {"<input checked name=a\"b disabled>", "<input checked name='a\"b' disabled>"},
      {R"(<a title="1\"2" / >)", R"(<a title="1&quot;2" />)"},
      {"<a b=1 c 2>", "<a b=\"1\">"},
  };
  for (const auto& [tag, clean] : table) EXPECT_EQ(Html::cleanHtmlTag(tag), clean);

  // The `>` inside the quoted title doesn't end its tag, and the `<` left open at the end is
  // dropped.
  EXPECT_EQ(Html::stripHtmlTags(R"(a<b title="x>y">c</b>d<a href="c:\x">e<)"), "acde");
}

TEST(HtmlHelp, ReadsTheHead) {
  // Mixes what real heads contain: attributes on the title, unquoted values, a `>` inside content,
  // and a description given through `http-equiv` instead of `name`.
  const std::string_view page =
      "<TITLE id=t> A & B </title><base target=x href='http://h/'><meta name=keywords content='a > b'>"
      "<meta http-equiv=description content=\" text \"><meta http-equiv=Refresh content='5; url=né.htm'>";
  EXPECT_EQ(Html::getTitle(page), "A & B");
  EXPECT_EQ(Html::getBaseHref(page), "http://h/");
  EXPECT_EQ(Html::getKeywords(page), "a > b");
  EXPECT_EQ(Html::getDescription(page), "text");
  EXPECT_EQ(Html::getMetaRefreshUrl(page), "né.htm");
  // A refresh with a delay but no address gives no value, which differs from an empty address.
  EXPECT_EQ(Html::getMetaRefreshUrl("<meta http-equiv=refresh content=5>"), std::nullopt);
}

TEST(HtmlHelp, FindsTheDeclaredCharset) {
  // Names come back in lower case with hyphens, so `Shift_JIS` gives `shift-jis`. A utf-16
  // declaration only raises the flag and the search goes on, as the third row shows. In the fourth
  // row a content-type tag without a charset leaves the answer empty, although a later tag names
  // one.
  for (const auto& [html, charset, isWide] :
       {std::tuple{R"(<meta http-equiv="Content-Type" content="text/html; charset=ISO-8859-1">)",
                   "iso-8859-1", false},
        {"<meta charset=utf-16>", "", true},
        {"<meta charset=utf-16><META CHARSET=Shift_JIS>", "shift-jis", true},
        {"<meta http-equiv=content-type content=text/html><meta charset=utf-8>", "", false},
        {R"(<?xml version="1.0" encoding="windows-1252"?><meta name=')", "windows-1252", false},
        // An XML declaration is one only where it opens the page, after a byte-order mark too.
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"koi8-r\"?><p>", "koi8-r", false},
        {" <?xml version=\"1.0\" encoding=\"koi8-r\"?><p>", "", false},
        {"<?xml version=\"1.0\"?><p>encoding=\"koi8-r\"</p>", "", false},
        {"<p><?xml version=\"1.0\" encoding=\"koi8-r\"?></p>", "", false}}) {
    bool wide = false;
    EXPECT_EQ(Html::getCharset(html, &wide), charset) << html;
    EXPECT_EQ(wide, isWide) << html;
  }
}

TEST(HtmlHelp, DeclaresTheCharsetInTheHead) {
  const std::string meta = declaration("utf-8");
  // Missing parts of the skeleton are added around what is there. `<header>` must not be taken for
  // `<head>`, and a self-closed head is opened: `<HEAD />` becomes `<HEAD >` with its own end tag.
  const std::string table[][2] = {
      {"Hello", "<html><head>" + meta + "</head><body>Hello</body></html>"},
      {"<html lang=en><BODY><header>x</header></body></html>",
       "<html lang=en><head>" + meta + "</head><body><header>x</header></body></html>"},
      {"<html><head/><body></body></html>", "<html><head>" + meta + "</head><body></body></html>"},
      {"<html><HEAD /><body>x</body></html>", "<html><HEAD >" + meta + "</head><body>x</body></html>"},
  };
  for (const auto& [html, expected] : table) {
    TestLog log;
    std::string edited = html;
    EXPECT_TRUE(Html::addCharsetMetaTag(edited, "utf-8", log));
    EXPECT_EQ(edited, expected);
    // False means that nothing had to be added, so the edited page already has its whole skeleton.
    EXPECT_FALSE(Html::ensureHtmlSkeleton(edited));
  }
}

TEST(HtmlHelp, ConvertsPages) {
  const std::string head = "<html><head>";
  const std::string rest = "<meta name=a></head><body>é</body></html>";
  // The page declares latin1 twice. After conversion a single declaration, naming the target, must
  // stand right after `<head>`.
  const DataBuffer page =
      textToBytes(head + "<meta charset=latin1>" + declaration("latin1") + rest, "latin1");

  for (const char* target : {"utf-8", "utf-16", "utf-32be", "ibm037"}) {
    TestLog log;
    // `koi8-r` is passed as well, but the charset that the page declares must win over it.
    const auto converted = Html::convertHtml(page, target, "koi8-r", log);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->fromCharset, "latin1");
    EXPECT_EQ(bytesToText(converted->bytes, target), head + declaration(target) + rest);
  }

  TestLog log;
  // No result is given when either side can't be converted: first the target, then the charset
  // that the page declares.
  EXPECT_FALSE(Html::convertHtml(page, "x-iscii-de", "", log));
  EXPECT_FALSE(Html::convertHtml(asBytes("<meta charset=euc-tw>"), "utf-8", "", log));
}

TEST(HtmlHelp, DecodesNumericReferences) {
  // 55357 and 56832 are a surrogate pair, D83D and DE00, and join to U+1F600, which is 128512.
  // 1114112 is one past the last code point, 10FFFF, so it stays as written, as do references
  // without a semicolon and named ones. An empty `&#;` vanishes.
  const std::string_view table[][2] = {
      {"A&#66;&#X43;&#;D", "ABCD"},
      {"&#55357;&#56832;&#128512;&#x0001F600;", "😀😀😀"},
      {"&#1114112;&#99999999999;&#x41 &amp;&#", "&#1114112;&#99999999999;&#x41 &amp;&#"},
  };
  TestLog log;
  for (const auto& [text, decoded] : table) {
    EXPECT_EQ(Html::htmlEntityDecodeToBytes(text, codepage::kUtf8, log).text(), decoded);
  }
  // The input is UTF-8 and the output is in the ANSI code page, where é is E9 and the euro sign,
  // 8364, is 80.
  EXPECT_EQ(Html::htmlEntityDecodeToBytes("é&#8364;", codepage::kAnsi, log).text(), "\xE9\x80");
}

}  // namespace
}  // namespace quorvan::test
