/*
 * Pins what the parser makes of loose HTML, at two levels. The tree tests parse markup as UTF-8
 * and mostly compare the tree written back as one line of XML, so nesting, text and attributes are
 * checked in one string. The token tests call the static helpers directly, which cut a tag,
 * identify it and decode references. Options live on the parser object, so a test that sets them
 * hands its own parser to treeOf, and each setting stays in force for the calls after it.
 */
#include "webdocs/html/html_parse.h"

#include "docmodel/xml/xml_writer.h"
#include "support/test_support.h"
#include "text/convert/code_page.h"

namespace quorvan::test {
namespace {

// The tree in one line, without the declaration: <root>...</root>.
std::string treeOf(std::string_view html, const _qvHtmlParse& parser = {}) {
  TestLog log;
  const auto root = parser.parseHtml(html, codepage::kUtf8, log);
  // A failed parse becomes the text null, which matches no expected tree, so the row fails with a
  // readable difference and the empty result is not dereferenced.
  if (!root) return "null";
  return createXml(**root, {.compact = true, .declaration = false});
}

// The parent decides how an unclosed paragraph ends: <p>a<p>b at the top nests the second in the
// first, but inside a body the two are siblings. A cell straight under a table gets a row made for
// it, and an end tag with nothing to close, as in <div></p>x, is passed over.
TEST(HtmlParse, RepairsNesting) {
  // Tags dropped by default, such as b, leave their text behind, and it joins its neighbour: Hello
  // <b>x</b> is one text. The end of a form closes an open p inside it but not an open div: in
  // <form><div>x</form>y</div>z</form>w the first </form> is ignored, so x and y join, and the
  // second one closes the form before w.
  const std::string_view table[][2] = {
      {"", "<root><text/></root>"},
      {"Hello <b>x</b>", "<root><text>Hello x</text></root>"},
      {"  <p>a", "<root><p><text>a</text></p></root>"},
      {"<p>a<p>b", "<root><p><text>a</text><p><text>b</text></p></p></root>"},
      {"<body><p>a<p>b", "<root><body><p><text>a</text></p><p><text>b</text></p></body></root>"},
      {"<ul><li>a<li>b</ul>", "<root><ul><li><text>a</text></li><li><text>b</text></li></ul></root>"},
      {"<table><td>x</td></table>", "<root><table><tr><td><text>x</text></td></tr></table></root>"},
      {"<table><tr><td>a<td>b<tr><td>c</table>",
       "<root><table><tr><td><text>a</text></td><td><text>b</text></td></tr><tr><td><text>c</text></td></tr>"
       "</table></root>"},
      {"<div><span>x</div>y", "<root><div><span><text>x</text></span><text>y</text></div></root>"},
      {"<div></p>x", "<root><div><text>x</text></div></root>"},
      {"<ul><li><span>x</li><li>y</li></ul>",
       "<root><ul><li><span><text>x</text></span></li></ul><li><text>y</text></li></root>"},
      {"<select><option>a<option>b</select>",
       "<root><select><option><text>a</text></option><option><text>b</text></option></select></root>"},
      {"<dl><dt>a<dd>b<dt>c</dl>",
       "<root><dl><dt><text>a</text></dt><dd><text>b</text></dd><dt><text>c</text></dt></dl></root>"},
      {"<div><form><p>x</form>y</div>",
       "<root><div><form><p><text>x</text></p></form><text>y</text></div></root>"},
      {"<form><div>x</form>y</div>z</form>w",
       "<root><form><div><text>xy</text></div><text>z</text></form><text>w</text></root>"},
      {"<html><head><title>Menu</title></head><body bgcolor=white><p>Fish &amp; <b>chips</b><p>Tea<!-- x -->"
       "</body></html>",
       "<root><html><head><title><text>Menu</text></title></head><body bgcolor=\"white\"><p><text>Fish &amp; "
       "chips</text></p><p><text>Tea</text><comment>x</comment></p></body></html></root>"},
  };
  for (const auto& [html, tree] : table) EXPECT_EQ(treeOf(html), tree) << html;
}

// The tree must stay well-formed XML whatever the page holds. A ]]> inside a script is split over
// two CDATA sections, an attribute name that starts with a digit gets an A in front, bad"name is
// left out, and the o: prefix is declared on the root. Control characters and bytes that are not
// valid UTF-8 vanish, and so does U+FFFE.
TEST(HtmlParse, TakesRawTextMarkupAndAttributes) {
  // Of two attributes whose names differ only in case the last wins, so SRC='y' src=z gives z.
  // References in pre text stay undecoded, and a comment that never closes ends at the first >,
  // with the rest of the page read as text.
  const std::string_view table[][2] = {
      {"<p>x < y > z</p>", "<root><p><text>x &lt; y &gt; z</text></p></root>"},
      {"<script>if (a<b) x();</script>",
       "<root><script><text><![CDATA[if (a<b) x();]]></text></script></root>"},
      {"<style><!-- p{} --></style>", "<root><style><![CDATA[<!-- p{} -->]]></style></root>"},
      {"<script>a]]>b</script>", "<root><script><text><![CDATA[a]]]]><![CDATA[>b]]></text></script></root>"},
      {"<pre>a &lt; b</pre>", "<root><pre><text><![CDATA[a &lt; b]]></text></pre></root>"},
      {"<!DOCTYPE html><!-- a -->", "<root><doctype>html</doctype><comment>a</comment></root>"},
      {"<!-- a > b", "<root><comment>a &gt;</comment><text>b</text></root>"},
      {"<img src=x><IMG SRC='y' src=z><input disabled>",
       "<root><img src=\"x\"/><img src=\"z\"/><input disabled=\"\"/></root>"},
      {"<a href=\"?a=1&amp;b=&lt;&nbsp;\" 1x=2 bad\"name=3>t</a>",
       "<root><a href=\"?a=1&amp;b=&lt;&amp;nbsp;\" A1x=\"2\"><text>t</text></a></root>"},
      {"<o:p>x</o:p><?xml version=\"1.0\"?><3d>y",
       "<root xmlns:o=\"urn:schemas-microsoft-com:office:office\"><o:p><text>x</text></o:p>"
       "<text>&lt;3d&gt;y</text></root>"},
      {"a\x01\x1C"
       "b\xFF\xEF\xBF\xBE",
       "<root><text>ab</text></root>"},
      {"<div a=\"\x02\">", "<root><div a=\"\"/></root>"},
  };
  for (const auto& [html, tree] : table) EXPECT_EQ(treeOf(html), tree) << html;
}

TEST(HtmlParse, FollowsTheOptions) {
  _qvHtmlParse parser;
  parser.undropTagType("b");
  // The name is matched without regard to case: the comment is missing from the tree below.
  parser.dropTagType("Comment");
  parser.dropTagType("html");
  // Only the tag goes: the y inside o:p stays as text.
  parser.put_DropCustomTags(true);
  EXPECT_EQ(treeOf("<html><!DOCTYPE x><!-- c --><b>x</b><o:p>y</o:p></html>", parser),
            "<root><html><doctype>x</doctype><b><text>x</text></b><text>y</text></html></root>");

  // This name covers the <head> tag too. Its content moves up to the parent, and as i is dropped
  // by default only the text is left.
  parser.dropTagType("header");
  EXPECT_EQ(treeOf("<head><i>a</i></head>", parser), "<root><text>a</text></root>");

  // Mode 0 gives a plain space, 1 the character U+00A0, 2 nothing, and 3 keeps the reference,
  // whose ampersand is then escaped in the XML.
  for (const auto& [mode, tree] : {std::pair{0, "<root><text>a b</text></root>"},
                                   {1,
                                    "<root><text>a\xC2\xA0"
                                    "b</text></root>"},
                                   {2, "<root><text>ab</text></root>"},
                                   {3, "<root><text>a&amp;nbsp;b</text></root>"}}) {
    parser.put_Nbsp(mode);
    EXPECT_EQ(treeOf("a&nbsp;b", parser), tree);
  }
}

TEST(HtmlParse, LimitsDepth) {
  std::string html;
  for (int i = 0; i < 600; ++i) html += "<div>";
  TestLog log;
  const auto root = _qvHtmlParse{}.parseHtml(html, codepage::kUtf8, log);
  ASSERT_TRUE(root);
  size_t depth = 0;
  // Counts the steps down the first children. Every <div> here is left open, so without a limit
  // the chain would have at least 600 steps.
  for (const TreeNode* node = &**root; node->getNumChildren() > 0; node = node->getFirstChild()) ++depth;
  EXPECT_EQ(depth, 501u);
}

TEST(HtmlTokens, IdentifiesTags) {
  for (const auto& [text, id, kind, name, lowered] :
       {std::tuple{"<BR/>", 66, _qvHtmlParse::TagKind::SelfClosing, "br", "<br/>"},
        {"</P >", 16, _qvHtmlParse::TagKind::End, "p", "</p >"},
        {"<header>", 1, _qvHtmlParse::TagKind::Start, "header", "<header>"},
        {"<track>", 45, _qvHtmlParse::TagKind::Start, "track", "<track>"},
        {"<video>", 97, _qvHtmlParse::TagKind::Start, "video", "<video>"},
        {"<spacer>", 57, _qvHtmlParse::TagKind::Start, "spacer", "<spacer>"},
        {"<o:p>", 8888, _qvHtmlParse::TagKind::Start, "o:p", "<o:p>"},
        {"<HTML lang=en>", 7777, _qvHtmlParse::TagKind::Start, "html", "<html lang=en>"}}) {
    // getTagId puts the name in lower case inside the tag itself, so it needs a string it may
    // change. The rest stays as written: </P > comes back as </p > with its space.
    std::string tag = text;
    std::string tagName;
    auto tagKind = _qvHtmlParse::TagKind::Start;
    EXPECT_EQ(_qvHtmlParse::getTagId(tag, tagKind, tagName), id) << text;
    EXPECT_EQ(tagKind, kind) << text;
    EXPECT_EQ(tagName, name);
    EXPECT_EQ(tag, lowered);
  }
  std::string notATag = "br>";
  std::string name = "kept";
  auto kind = _qvHtmlParse::TagKind::End;
  // Text that does not start as a tag gives 9999 and leaves the name alone, so a caller that
  // reuses the string must look at the id first.
  EXPECT_EQ(_qvHtmlParse::getTagId(notATag, kind, name), 9999);
  EXPECT_EQ(name, "kept");
  EXPECT_EQ(_qvHtmlParse::tagIdToName(98), "mso:div");
  // An id without a name comes back as its number in brackets.
  EXPECT_EQ(_qvHtmlParse::tagIdToName(11), "[11]");
}

TEST(HtmlTokens, CutsTags) {
  const std::string_view div = R"(<div title="a>b">x)";
  std::string out;
  // The > inside the quoted value does not end the tag: 17 counts everything up to the last >.
  // With the final argument true, quotes are ignored and the cut falls at the first >, after 14.
  EXPECT_EQ(_qvHtmlParse::scanTag(div, 0, out, false), 17u);
  EXPECT_EQ(out, R"(<div title="a>b">)");
  EXPECT_EQ(_qvHtmlParse::scanTag(div, 0, out, true), 14u);
  EXPECT_EQ(out, R"(<div title="a>)");

  // A stray quotation mark is left out of the copy and does not open a new value, which would hide
  // the closing >.
  for (const auto& [tag, cut] :
       {std::pair{R"(<a href="x"">)", R"(<a href="x">)"}, {R"(<a b=c"d>)", "<a b=cd>"}}) {
    EXPECT_TRUE(_qvHtmlParse::scanTag(tag, 0, out, false));
    EXPECT_EQ(out, cut);
  }
  // A value whose quote never closes makes the scan return 0 and empties the output, which still
  // held the tag cut before.
  EXPECT_FALSE(_qvHtmlParse::scanTag(R"(<a b="x>)", 0, out, false));
  EXPECT_EQ(out, "");
}

TEST(HtmlTokens, DecodesReferences) {
  // Text is decoded once: &amp;lt; becomes &lt; and stops there. Numeric references need no
  // semicolon, named ones do. The pair 55357 and 56832 joins into U+1F600, while a lone surrogate,
  // zero and 1114112, one past the last code point, stay as written. &nbsp; also stays, for the
  // Nbsp option to settle.
  const std::string_view table[][2] = {
      {"&amp;lt; &AMP; &amp x", "&lt; &AMP; &amp x"},
      {"&#65;&#x41;&#X41;&#65x &#x41 and more;", "AAAAx A and more;"},
      {"&#x1F600;&#55357;&#56832;", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {"&#1114112;&#0;&#xD800;&#xFFFE;&#;&#x;", "&#1114112;&#0;&#xD800;&#xFFFE;&#;&#x;"},
      {"&euro;&Aelig;&aElig;&ensp;&nbsp;&apos;", "\xE2\x82\xAC\xC3\x86\xC3\xA6 &nbsp;&apos;"},
  };
  for (const auto& [text, decoded] : table) {
    std::string edited{text};
    _qvHtmlParse::decodeEntities(edited);
    EXPECT_EQ(edited, decoded) << text;
  }
  EXPECT_TRUE(_qvHtmlParse::isHtmlEntity("&yuml;"));
  EXPECT_FALSE(_qvHtmlParse::isHtmlEntity("&yuml"));
  // A numeric reference needs at least one digit.
  EXPECT_FALSE(_qvHtmlParse::isHtmlEntity("&#x;"));
}

}  // namespace
}  // namespace quorvan::test
