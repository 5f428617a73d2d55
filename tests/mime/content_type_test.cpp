#include "mime/content_type.h"

#include <tuple>

#include "mime/field_syntax.h"

#include "support/test_support.h"
#include "text/convert/charset.h"

namespace quorvan {
namespace {

TEST(ContentType, WritesWhatItRead) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Text/Plain", "text/plain; charset=us-ascii; format=flowed"},
      {"text/plain; format=fixed", R"(text/plain; charset=us-ascii; format="fixed")"},
      {R"(text/html charset="UTF-8")", "text/html; charset=utf-8"},
      {R"(application/pdf; charset=utf-8; name="a;b=\"c\"")", R"(application/pdf; name="a;b=\"c\"")"},
      {"image/png; name*0*=utf-8''%E2%82%AC; name*1*=.png", R"(image/png; name="€.png")"},
      // RFC 2231: any parameter, pieces in their order, literal pieces taken as they stand, and the extended
      // form before the plain one.
      {"multipart/mixed; boundary*=us-ascii''XYZ", R"(multipart/mixed; boundary="XYZ")"},
      {"text/plain; charset*=''ISO-8859-1; format=fixed",
       R"(text/plain; charset=iso-8859-1; format="fixed")"},
      {"a/b; TITLE*2=\"isn't it!\"; title*1*=%2A%2A%2Afun%2A%2A%2A; title*0*=us-ascii'en'This%20is%20",
       R"(a/b; TITLE="This is ***fun***isn't it!")"},
      {"a/b; x=plain; x*=iso-8859-1''caf%E9; y*0=5%25; y*1*=%25; y*1=z; z*x=1",
       R"(a/b; x="café"; y="5%25%"; z*x="1")"},
      {R"(multipart/signed; micalg="SHA1,MD5"; Boundary=Ab; report-type=x)",
       R"(multipart/signed; boundary="Ab"; micalg="sha1,md5")"},
      {R"(a/b; x="1"; y=<[[0]]>)", R"(a/b; x="1"; y="<[[0]]>")"},
      // A quoted value ends at its closing quote; a comment after it is none of the value.
      {R"(multipart/mixed; boundary="a" (c); x="q\"" (d e))", R"(multipart/mixed; boundary="a"; x="q\"")"},
  };
  test::TestLog log;
  for (const auto& [value, expected] : cases) {
    _qvContentType type;
    _qvCharset charset;
    type.parse(value, charset, log);
    EXPECT_EQ(type.write(charset, {.defaultToUsAscii = true, .restrictCharset = true}), expected);
  }
}

// A value names its boundary twice where the reader takes more than one parameter for it: each plain one, the
// extended form once, and a piece number given again; a value holds a NUL also where it reads as one.
TEST(ContentType, WritesAsReceived) {
  const std::pair<std::string_view, bool> cases[] = {
      {"multipart/mixed; boundary=a", true},
      {"multipart/mixed; boundary*0=a; boundary*1=b; boundary*2*=%41", true},
      {"multipart/mixed; boundary=a; boundaryx=b; boundary*12345=c", true},
      {"multipart/mixed; name*=''a%20b", true},
      {"multipart/mixed; boundary=a; boundary=b", false},
      {"multipart/mixed; boundary=a; boundary*1=b", false},
      {"multipart/mixed; boundary=a; boundary*00*=''b", false},
      {"multipart/mixed; boundary*=a; boundary*0=b", false},
      {"multipart/mixed; boundary*1=a; boundary*01=b", false},
      {"multipart/mixed; boundary*=''a%00b", false},
      {"text/plain; name*0*=''a; name*1*=%00", false},
      {std::string_view{"text/plain; charset=us-ascii\0x", 30}, false},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(writesAsReceived(value), expected) << value;
}

// The type and subtype as the grammar lets them stand: blanks, folds and comments around the type, the '/'
// and the subtype, as a sender may write them.
TEST(ContentType, MediaTypeWithBlanksAndComments) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"message/rfc822(c)", "message/rfc822"},
      {"message/rfc822 (forwarded)", "message/rfc822"},
      {"Message (x) / (y) RFC822 ; name=\"m.eml\"", "message/rfc822"},
      {"message/\r\n global", "message/global"},
      {"message/rfc822(a (nested \\) ) b);x=1", "message/rfc822"},
      {"text/plain charset=utf-8", "text/plain"},
      {"text", "text"},
      {"(fwd) message/rfc822", "message/rfc822"},
      {"(a (b)) \r\n\t(c)Image/PNG; name=\"a.png\"", "image/png"},
      {"(only a comment)", ""},
      {"", ""},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(lowercaseMediaType(value), expected) << value;
    EXPECT_EQ(isMessageMediaType(lowercaseMediaType(value)), expected.starts_with("message/")) << value;
  }
  test::TestLog log;
  _qvContentType type;
  _qvCharset charset;
  type.parse("message/rfc822 (fwd); name=\"m.eml\"", charset, log);
  EXPECT_EQ(type.write(charset, {}), R"(message/rfc822; name="m.eml")");
  type.parse("(img) image/png; name=\"a.png\"", charset, log);
  EXPECT_EQ(type.write(charset, {}), R"(image/png; name="a.png")");

  for (const std::string_view text : {"Content-Type: message/global", "Content-Type: Message (c)/rfc822",
                                      "Content-Type: multipart/digest; boundary=x", "message\r\n /rfc822"})
    EXPECT_TRUE(mayHoldMessageType(text)) << text;
  for (const std::string_view text : {"Message-ID: <a@b>\r\nSubject: the message\r\n\r\nmessages / day", ""})
    EXPECT_FALSE(mayHoldMessageType(text)) << text;
}

// A type is readable only as a type and a subtype of token characters; a field that is not is kept, and a new
// charset goes into its own parameter, the rest of it as it stands.
TEST(ContentType, UnreadableTypesAndTheirCharsetParameter) {
  for (const std::string_view media :
       {"", "text", "text/", "/plain", "\"text/plain\"", "te xt/plain", "a/b/c"})
    EXPECT_FALSE(isReadableMediaType(media)) << media;
  for (const std::string_view media : {"text/plain", "application/vnd.ms-excel", "x-a/y+z"})
    EXPECT_TRUE(isReadableMediaType(media)) << media;

  const std::pair<std::string_view, std::string_view> cases[] = {
      {"; charset=iso-8859-2", "; charset=utf-8"},
      {R"("text/plain"; charset="iso-8859-2"; x=1)", R"("text/plain"; charset=utf-8; x=1)"},
      // The comments after the old value up to its ';' go with it, and so does a quoted string after it,
      // which is part of the value; a comment that nothing closes goes wherever it stands.
      {"text; CharSet = koi8-r (c); x=1", "text; CharSet = utf-8; x=1"},
      {R"(text; charset=koi8-r "("; x=1)", "text; charset=utf-8; x=1"},
      {R"(text; charset="koi8-r" (c; d) ; x=1)", "text; charset=utf-8; x=1"},
      {R"(text; charset="koi8-r" (open)", "text; charset=utf-8"},
      {"text; charset=koi8-r; x=1 (open", "text; charset=utf-8; x=1"},
      {"text; x=1 (open", "text; x=1; charset=utf-8"},
      {R"(text; name="a;charset=x"; charset=koi8-r)", R"(text; name="a;charset=x"; charset=utf-8)"},
      {"text; charsets=x", "text; charsets=x; charset=utf-8"},
      {"/plain;", "/plain; charset=utf-8"},
      {"text", "text; charset=utf-8"},
      // A comment before the name goes with the value rewritten: compat32 finds no parameter behind one.
      {"text; (c; charset=x) charset=koi8-r; y=2", "text; charset=utf-8; y=2"},
      {"text; (a=b) charset=koi8-r", "text; charset=utf-8"},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(withCharsetParameter(value, "utf-8"), expected) << value;
}

// The pieces after the first are cut at a ';' outside quotes and comments, a backslash before it too (it
// quotes only inside them); a piece without '=' or without a name is no parameter, and a quoted value loses
// the backslash before a quote or a backslash.
TEST(ContentType, ReadsParameterPieces) {
  using Pairs = std::vector<StringPair>;
  const std::pair<std::string_view, Pairs> cases[] = {
      {"", {}},
      {"a/b", {}},
      {"a/b;", {}},
      {"a/b; x=1;; =2; \t=3; y; z = 4 ;", {{"x", "1"}, {"z", "4"}}},
      {R"(a/b; x="1;2"; y=3\;z=4; w=5)", {{"x", "1;2"}, {"y", R"(3\)"}, {"z", "4"}, {"w", "5"}}},
      {R"(a/b; charset=\; name="r.txt")", {{"charset", R"(\)"}, {"name", "r.txt"}}},
      {R"(a/b; x="q\"\\\n"; y="\)", {{"x", R"(q"\\n)"}, {"y", R"(\)"}}},
      {R"(a/b; x="a\"; y=2)", {{"x", R"(a"; y=2)"}}},
      {R"("a;b"; c="d;e" ; f=g\)", {{"c", "d;e"}, {"f", R"(g\)"}}},
      {"a/b; x==1; y=\"\"; z=\"", {{"x", "=1"}, {"y", ""}, {"z", ""}}},
      {R"(a/b; x="long value with no escape at all, past the small-string size")",
       {{"x", "long value with no escape at all, past the small-string size"}}},
      // Comments before a name are no part of it; one alone, '=' or not, is no parameter.
      {"a/b; (c;x=0) x=1; (d (e)) \t y=2; (see z=3)", {{"x", "1"}, {"y", "2"}}},
      {"a/b; x=1; (u=2", {{"x", "1"}}},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(parametersOf(value), expected) << value;
}

// Two values say the same where the type and the parameters agree in any order, names in any case; not where
// a value differs, one is left out, or a name is given twice, whose order says which value a reader takes.
TEST(ContentType, SameParametersInAnyOrder) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"text/plain; format=flowed; charset=us-ascii", R"(text/plain; charset="us-ascii"; format="flowed")",
       true},
      {"Text/Plain; Charset=x", "text/plain; charset=x", true},
      {"attachment; size=4; filename=\"n.txt\"", "attachment; filename=n.txt; size=4", true},
      {"text/plain; charset=x", "text/plain; charset=X", false},
      {"text/plain; charset=x; format=flowed", "text/plain; charset=x", false},
      {"text/plain; charset=x", "text/html; charset=x", false},
      {"text/plain; charset=a; charset=b", "text/plain; charset=b; charset=a", false},
      {"text/plain; charset=a; Charset=b", "text/plain; charset=a; Charset=b", false},
  };
  for (const auto& [one, other, same] : cases)
    EXPECT_EQ(sameParameterSet(one, other), same) << one << " | " << other;
}

}  // namespace
}  // namespace quorvan
