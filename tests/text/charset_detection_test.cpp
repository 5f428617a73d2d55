#include "text/strings/charset_detection.h"

#include "support/test_support.h"

namespace quorvan {
namespace {

TEST(CharsetDetection, ReadsMarksAndZeroBytes) {
  EXPECT_EQ(detectObviousCodePage(test::fromHex("FFFE000041000000")), 12000);
  EXPECT_EQ(detectObviousCodePage(test::fromHex("41004200")), 1200);
  EXPECT_EQ(detectObviousCodePage(test::fromHex("00410042")), 1201);
  EXPECT_FALSE(detectObviousCodePage(asBytes("ABC")));
}

TEST(CharsetDetection, ConvertsXmlToUtf8) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\xEF\xBB\xBF<a/>", "<a/>"},
      {"<\0a\0/\0>\0"sv, "<a/>"},
      {"<\0\0\0a\0\0\0"sv, "<a"},
      {"<?xml version='1.0' encoding = 'ISO-8859-1'?>\xE9", "<?xml version='1.0' encoding = 'ISO-8859-1'?>é"},
      // Any 1.x is read as 1.0; a UTF-8 mark decides over a declaration of single bytes.
      {"<?xml version='1.' encoding='l1'?>\xE9", "<?xml version='1.' encoding='l1'?>é"},
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='l1'?>é", "<?xml version='1.0' encoding='l1'?>é"},
  };
  for (const auto& [bytes, expected] : cases) {
    test::TestLog log;
    DataBuffer xml{asBytes(bytes)};
    EXPECT_TRUE(convertXmlToUtf8(xml, log));
    EXPECT_EQ(xml.text(), expected);
  }
}

// Bytes that are not text in the encoding fail, and stay as they were.
TEST(CharsetDetection, RefusesXmlThatIsNotTextInItsEncoding) {
  using namespace std::string_view_literals;
  for (
      const std::string_view bytes :
      {"<?xml version='1.0' encoding='windows-1252'?>x\x81"sv, "\xEF\xBB\xBF<a>\xE9</a>"sv,
       "\xFF\xFE<\0a\0\x00\xD8>\0"sv, "<a>\xED\xA0\xBD</a>"sv,
       // A declaration that speaks of its encoding out of XML's grammar.
       "<?xml encoding='ISO-8859-1'?>x"sv, "<?xml version='1.0' encoding='l1\"?>x"sv,
       // A version that is not read; an encoding that the bytes are not in, or in another byte order.
       "<?xml version='2.0'?>x"sv, "<?xml version=\"1.0\" encoding=\"utf-16\"?>é"sv,
       "\xEF\xBB\xBF<?xml version='1.0' encoding='IBM037'?><a/>"sv,
       "\xFE\xFF\0<\0?\0x\0m\0l\0 \0v\0e\0r\0s\0i\0o\0n\0=\0'\0\x31\0.\0\x30\0'\0 \0e\0n\0c\0o\0d\0i\0n\0g\0=\0'\0U\0T\0F\0-\0\x31\0\x36\0L\0E\0'\0?\0>\0<\0a\0/\0>"sv}) {
    test::TestLog log;
    DataBuffer xml{asBytes(bytes)};
    EXPECT_FALSE(convertXmlToUtf8(xml, log));
    EXPECT_EQ(xml.text(), bytes);
  }
}

}  // namespace
}  // namespace quorvan
