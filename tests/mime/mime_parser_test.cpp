#include "mime/mime_parser.h"

#include "support/test_support.h"

namespace quorvan {
namespace {

TEST(MimeParser, FindsFieldsInTheHeaderOnly) {
  constexpr std::string_view message = "A: 1\r\n 2\r\nB: a: no\r\na: 3\r\n\r\nC: body\r\n";
  EXPECT_EQ(MimeParser::getHeaderFieldValue(message, "a"), "1\r\n 2\r\n");
  EXPECT_EQ(MimeParser::getHeaderField(false, message, "A"), "a: 3\r\n");
  EXPECT_EQ(MimeParser::countHeaderFields(message, "a"), 2u);
  EXPECT_EQ(MimeParser::getHeaderFieldNames(message), "A:B:a");
  EXPECT_EQ(MimeParser::getBodyAfterHeader(message), "C: body\r\n");
  EXPECT_FALSE(MimeParser::getHeaderFieldValue(message, "C"));
}

TEST(MimeParser, ReadsTagLists) {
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
  EXPECT_EQ(MimeParser::canonRelaxedBody("\r\n \r\n"), "");
}

}  // namespace
}  // namespace quorvan
