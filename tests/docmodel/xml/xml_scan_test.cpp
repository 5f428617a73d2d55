#include "docmodel/xml/xml_scan.h"

#include "docmodel/text_scanner.h"
#include "docmodel/xml/xml_dtd.h"

#include "support/test_support.h"

namespace quorvan::test {

namespace {

bool allowedAscii(unsigned char c) {
  return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
}

std::string offsetLine(size_t at) {
  return "offset: " + std::to_string(at) + "\r\n";
}

}  // namespace

// The reader goes eight bytes at a time through printable ASCII: every byte of every shape of word must still
// be judged as if read alone, whatever stands before and beside it and whether it falls in a whole word or
// in the tail.
TEST(XmlScan, JudgesEachAsciiByteWhereverItStands) {
  // 0x20 and 0x21 sit at the edge of the word-wide subtraction; 0x7F at the edge of the high bit.
  for (const char filler : {'\x20', '\x21', 'a', '\x7f'}) {
    for (const size_t length : {8, 16, 19}) {  // Whole words, and a tail of three bytes.
      for (size_t position = 0; position < length; ++position) {
        for (int value = 0; value < 0x80; ++value) {
          std::string text(length, filler);
          text[position] = static_cast<char>(value);
          TestLog log;
          const bool expected = allowedAscii(static_cast<unsigned char>(value));
          ASSERT_EQ(checkXmlCharacters(text, log), expected)
              << "byte " << value << " at " << position << " of " << length << ", filler " << int(filler);
          if (!expected && value != 0) {
            ASSERT_TRUE(log.says(offsetLine(position)));
          }
        }
      }
    }
  }
}

TEST(XmlScan, FindsTheFirstRefusedByteOfSeveralInAWord) {
  // A refused byte below another may borrow from it; the lower one is the one to report.
  const std::pair<std::string_view, size_t> cases[] = {
      {"\x20\x1f\x01\x20\x20\x20\x20\x20", 1},
      {"\x20\x20\x20\x20\x20\x20\x1f\x1f", 6},
      {"\x21\x20\x20\x20\x20\x20\x20\x01", 7},
      {"abcdefgh\x20\x20\x20\x20\x20\x20\x20\x7f\x1f", 16},
      {"\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x0b", 10},
      // Bytes that end a run of printable ASCII but are allowed, before one that is not, in the same word.
      {"a\tb\nc\r\x01-ghijk", 6},
      {"\xc3\xa9-b\x1f-ghijk", 4},
  };
  for (const auto& [text, at] : cases) {
    TestLog log;
    EXPECT_FALSE(checkXmlCharacters(text, log));
    EXPECT_TRUE(log.says(offsetLine(at)));
  }
}

TEST(XmlScan, DecodesWhatIsNotAsciiWhereverItStands) {
  // Each is put after 0 to 9 ASCII bytes and followed by 9, so that it falls at every place in a word and
  // across the boundary of two.
  const std::pair<std::string_view, bool> characters[] = {
      {"\xc3\xa9", true},           // U+00E9
      {"\xe2\x82\xac", true},       // U+20AC
      {"\xf0\x9d\x84\x9e", true},   // U+1D11E
      {"\xef\xbf\xbd", true},       // U+FFFD
      {"\xef\xbf\xbe", false},      // U+FFFE
      {"\xef\xbf\xbf", false},      // U+FFFF
      {"\xed\xa0\x80", false},      // A surrogate
      {"\xc2\x85", true},           // U+0085, allowed in XML 1.0
      {"\x80", false},              // A continuation byte alone
      {"\xc3", false},              // A lead byte cut short by ASCII
      {"\xc0\xaf", false},          // An overlong '/'
      {"\xf4\x90\x80\x80", false},  // Beyond U+10FFFF
      {"\xff", false},
  };
  for (const auto& [character, allowed] : characters) {
    for (size_t before = 0; before < 10; ++before) {
      const std::string text = std::string(before, 'a') + std::string{character} + std::string(9, 'b');
      TestLog log;
      EXPECT_EQ(checkXmlCharacters(text, log), allowed) << before << ' ' << text;
      if (!allowed) {
        EXPECT_TRUE(log.says(offsetLine(before)));
      }
    }
  }
}

TEST(XmlScan, RefusesAControlCharacterAfterAMultibyteOne) {
  for (const std::string_view lead : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e"}) {
    for (size_t after = 0; after < 17; ++after) {
      for (const char refused : {'\x00', '\x01', '\x1f'}) {
        std::string text = std::string{lead} + std::string(17, 'c');
        text[lead.size() + after] = refused;
        TestLog log;
        EXPECT_FALSE(checkXmlCharacters(text, log)) << lead << ' ' << after;
        EXPECT_TRUE(log.says(refused == 0 ? "NUL" : offsetLine(lead.size() + after)));
      }
      TestLog log;
      EXPECT_TRUE(checkXmlCharacters(std::string{lead} + std::string(after, 'c') + "\t\r\n", log));
    }
  }
}

// An XML declaration that never ends is told apart from one that ends but is out of form.
TEST(XmlScan, SaysWhyAnXmlDeclarationIsRefused) {
  const struct {
    std::string_view text;
    std::string_view says;
  } cases[] = {
      {"<?xml version=\"1.0\"", "XML declaration was not terminated."},
      {"<?xml version=\"1.0\" <a/>", "XML declaration was not terminated."},
      {"<?xml version=\"x\"?><a/>", "The XML declaration is not well-formed."},
      {"<?xml encoding=\"UTF-8\"?><a/>", "The XML declaration is not well-formed."},
  };
  for (const auto& [text, says] : cases) {
    TextScanner in{text};
    _qvXmlDtd dtd;
    TestLog log;
    EXPECT_FALSE(scanXmlProlog(in, dtd, nullptr, log)) << text;
    EXPECT_TRUE(log.says(says)) << text;
  }
  TextScanner in{std::string_view{"<?xml version=\"1.0\"?><a/>"}};
  _qvXmlDtd dtd;
  TestLog log;
  EXPECT_TRUE(scanXmlProlog(in, dtd, nullptr, log));
}

}  // namespace quorvan::test
