/*
 * Checks header and body splitting, tag lists and the DKIM canonical forms on literal messages.
 * The parser calls are static and take the text as an argument, so no state passes between cases.
 * The last test feeds the same inputs to a Python script that uses dkimpy and compares hex output,
 * so it needs /usr/bin/python3 with the dkim module.
 */
#include "mime/mime_parser.h"

#include "core/hex.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

TEST(MimeParser, FindsFieldsInTheHeaderOnly) {
  constexpr std::string_view message = "A: 1\r\n 2\r\nB: a: no\r\na: 3\r\n\r\nC: body\r\n";
  // The lookup ignores case and takes the first match. A folded value comes back with its fold and
  // final line end, and only the space after the colon is gone.
  EXPECT_EQ(MimeParser::getHeaderFieldValue(message, "a"), "1\r\n 2\r\n");
  // With false the search gives the last match, and the field comes back whole, name included.
  EXPECT_EQ(MimeParser::getHeaderField(false, message, "A"), "a: 3\r\n");
  // The "a:" inside the value of B is not a field, so the count is 2 and not 3.
  EXPECT_EQ(MimeParser::countHeaderFields(message, "a"), 2u);
  EXPECT_EQ(MimeParser::getHeaderFieldNames(message), "A:B:a");
  EXPECT_EQ(MimeParser::getBodyAfterHeader(message), "C: body\r\n");
  EXPECT_FALSE(MimeParser::getHeaderFieldValue(message, "C"));
}

TEST(MimeParser, ReadsTagLists) {
  // Two decoys come before the real d tag: the value "d=" of bh, and the ";d=no" inside quotes. A
  // plain search for "d=" would stop at one of them.
  constexpr std::string_view list = "v=1; bh=d=; q=\"x;d=no\";\r\n d = example.com; z=\"open";
  EXPECT_EQ(MimeParser::getTagValue(list, "D"), "example.com");
  EXPECT_EQ(MimeParser::getTagValue(list, "q"), "x;d=no");
  EXPECT_FALSE(MimeParser::getTagValue(list, "z"));
}

// The first two are the example of RFC 6376, section 3.4.5.
TEST(MimeParser, GivesTheRelaxedForms) {
  EXPECT_EQ(MimeParser::canonRelaxedHeader("A: X\r\nB : Y\t\r\n\tZ  \r\n"), "a:X\r\nb:Y Z\r\n");
  EXPECT_EQ(MimeParser::canonRelaxedBody(" C \r\nD \t E\r\n\r\n\r\n"), " C\r\nD E\r\n");
  EXPECT_EQ(MimeParser::canonRelaxedBody("last  line "), "last line\r\n");
  // The middle line becomes empty once its space is stripped, so all of the body counts as
  // trailing empty lines.
  EXPECT_EQ(MimeParser::canonRelaxedBody("\r\n \r\n"), "");
}

}  // namespace
}  // namespace quorvan

namespace quorvan {
namespace {

// The canonical forms that python3-dkim signs, on fields and bodies with awkward white space.
TEST(MimeParser, CanonicalFormsAgreeWithDkimpy) {
  test::TempFolder folder;
  const std::string script = folder.write("canon.py", R"(
import sys
from dkim.canonicalization import Relaxed, Simple
from dkim import rfc822_parse as parse_headers
with open(sys.argv[1], 'rb') as f:
    headers, body = parse_headers(f.read())
print(b''.join(n + b':' + v for n, v in Relaxed.canonicalize_headers(headers)).hex())
print(Relaxed.canonicalize_body(body).hex())
print(Simple.canonicalize_body(body).hex())
)");
  const std::string_view header = "Subject:  Hello \t there \r\nTo: a@x.org,\r\n\t b@x.org  \r\nX-Empty:\r\n";
  const std::string_view bodies[] = {"line  one \t\r\n\r\n  \r\nlast\r\n\r\n\r\n", "\r\n\r\n", "",
                                     "no line end", " \t\r\nx\r\n"};
  for (const std::string_view body : bodies) {
    const std::string message = std::string{header} + "\r\n" + std::string{body};
    const std::string path = folder.write("message.eml", message);
    // The simple form only drops trailing empty lines, so it is built here from the count, which
    // is subtracted as bytes. A body that is empty or only line ends comes out as one "\r\n".
    std::string simple{body.substr(0, body.size() - MimeParser::countTrailingEmptyLines(body))};
    if (!simple.ends_with("\r\n")) simple += "\r\n";
    // The three lines follow the order of the script's print calls. Hex keeps white space and line
    // ends intact on the way through the output.
    const std::string expected = toHexLower(asBytes(MimeParser::canonRelaxedHeader(message))) + "\n" +
                                 toHexLower(asBytes(MimeParser::canonRelaxedBody(body))) + "\n" +
                                 toHexLower(asBytes(simple)) + "\n";
    EXPECT_EQ(test::runPeer("/usr/bin/python3 " + script + " " + path), expected) << body;
  }
}

}  // namespace
}  // namespace quorvan
