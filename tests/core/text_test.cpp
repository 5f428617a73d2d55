#include <algorithm>

#include "core/ascii.h"
#include "core/hex.h"
#include "core/html_entities.h"
#include "core/iso2022_runs.h"
#include "core/json_escape.h"
#include "core/linkify.h"
#include "core/numbers.h"
#include "core/param_string.h"
#include "core/parse_engine.h"
#include "core/percent_encoding.h"
#include "core/placeholders.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/text_filters.h"
#include "core/utf8.h"
#include "core/vector_path.h"
#include "core/wildcard.h"
#include "core/windows1252.h"
#include "core/xml_text.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

using Cases = std::initializer_list<std::pair<std::string, std::string>>;

template <class Edit>
void expectEdits(Edit edit, Cases cases) {
  for (auto [text, expected] : cases) {
    edit(text);
    EXPECT_EQ(text, expected);
  }
}

template <class Convert>
void expectResults(Convert convert, Cases cases) {
  for (const auto& [text, expected] : cases) EXPECT_EQ(convert(text), expected) << text;
}

TEST(Utf8, RefusesMalformedSequences) {
  for (const char* bad : {"\xC0\xAF", "\xC3\x28", "\xE2\x82", "\x80", "\xF4\x90\x80\x80", "12345678\xFF"})
    EXPECT_FALSE(isValidUtf8(bad)) << bad;
  EXPECT_EQ(utf8ToUtf16("a\xC3(é😀"), u"a(é😀");
  EXPECT_EQ(utf8Prefix("a😀", 4), "a");
  EXPECT_EQ(utf8ToModifiedUtf8("😀"), "\xED\xA0\xBD\xED\xB8\x80");
}

// Each bound of the second byte, met and passed, after an ASCII run long enough for the word-wise skip.
TEST(Utf8, TextIsWellFormedWithoutSurrogates) {
  const std::string run = "12345678";
  for (const char* good : {"\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
                           "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBB\xBF"}) {
    EXPECT_TRUE(isUtf8Text(run + good)) << good;
    EXPECT_TRUE(isValidUtf8(run + good)) << good;
  }
  for (const char* bad : {"\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x8F\xBF\xBF",
                          "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE2\x82", "\xE2\x82\x41", "\x80", "\xFF"})
    EXPECT_FALSE(isUtf8Text(run + bad)) << bad;
  // Encoded surrogates are well formed to the general reader, which modified UTF-8 needs.
  EXPECT_TRUE(isValidUtf8("\xED\xA0\xBD\xED\xB8\x80"));
}

// A log shows each byte outside a character by number, and keeps the characters around it.
TEST(Utf8, TextShownNamesTheBytesOutsideCharacters) {
  EXPECT_EQ(utf8TextShown("12345678caf\xC3\xA9"), "12345678caf\xC3\xA9");
  EXPECT_EQ(utf8TextShown("a\x81"
                          "b\xED\xA0\x80\xE2\x82"),
            "a\\x81b\\xED\\xA0\\x80\\xE2\\x82");
  EXPECT_EQ(utf8TextShown("\xFF\xE6\x97\xA5"), "\\xFF\xE6\x97\xA5");
  EXPECT_TRUE(isUtf8Text(utf8TextShown("\xC0\xAF\xF4\x90\x80\x80")));
}

TEST(Ascii, FindsAHighByteAnywhere) {
  // Words of eight and blocks of 1024 are checked at once: a byte at any place in or after them counts.
  for (const size_t size : {0, 1, 7, 8, 9, 1023, 1024, 1025, 2051}) {
    std::string text(size, 'a');
    EXPECT_TRUE(is7bit(text)) << size;
    for (size_t at = 0; at < size; ++at) {
      text[at] = '\x80';
      EXPECT_FALSE(is7bit(text)) << size << " at " << at;
      text[at] = 'a';
    }
  }
}

// Vector blocks of 64, blocks of 512 and words of eight are checked at once, and a NUL borrows from the byte
// above it: the first offending byte is found wherever it lies, and the one after it does not hide it.
void expectPlainRunsEndAtTheFirstNulOrHighByte(VectorPath path) {
  for (const size_t size : {0, 1, 7, 8, 9, 63, 64, 65, 128, 511, 512, 513, 1031}) {
    std::string text(size, '\x7F');
    EXPECT_EQ(leadingPlainAscii(text, path), size);
    for (size_t at = 0; at < size; ++at) {
      for (const char bad : {'\0', '\x80', '\xFF'}) {
        text[at] = bad;
        if (at + 1 < size) text[at + 1] = '\x01';
        EXPECT_EQ(leadingPlainAscii(text, path), at) << size << " at " << at;
        text[at] = '\x7F';
        if (at + 1 < size) text[at + 1] = '\x7F';
      }
    }
  }
}

// Every byte value, NUL and 8-bit bytes among them, is found where find_first_of finds it, from any start.
TEST(Ascii, ByteSetFindsWhatFindFirstOfFinds) {
  std::string every;
  for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
  const std::string_view sets[] = {"", "\r\n", std::string_view{"\r\n\0", 3}, " \t\",<>(", "\x80\xFF", "zA"};
  for (const std::string_view set : sets) {
    for (size_t c = 0; c < 256; ++c) {
      const std::string text = "ab" + every.substr(c, 1) + "yz";
      EXPECT_EQ(containsAnyOf(text, set), text.find_first_of(set) != std::string_view::npos) << c;
      for (size_t from = 0; from <= text.size(); ++from)
        EXPECT_EQ(firstOfSet(text, ByteSet{set}, from), text.find_first_of(set, from)) << c << " " << from;
    }
    EXPECT_EQ(firstOfSet(every, ByteSet{set}, 300), std::string_view::npos);
  }
}

// The line break scan and the count find what find_first_of and count find, from any start.
TEST(Ascii, LineBreaksAndCountsAsTheirPlainForms) {
  const std::string_view texts[] = {"",         "a",      "\r",      "\n",    "ab\r\ncd",
                                    "ab\ncd\r", "\n\r\n", "abc\n\n", "abcdef"};
  for (const std::string_view text : texts) {
    for (size_t from = 0; from <= text.size() + 1; ++from)
      EXPECT_EQ(firstLineBreak(text, from), text.find_first_of("\r\n", from)) << text << " " << from;
    EXPECT_EQ(countOfChar(text, '\n'), static_cast<size_t>(std::ranges::count(text, '\n'))) << text;
  }
}

TEST(Ascii, PlainRunStopsAtTheFirstNulOrHighByte) {
  expectPlainRunsEndAtTheFirstNulOrHighByte(VectorPath::Plain);
}

TEST(Ascii, PlainRunOnAvx2StopsAtTheFirstNulOrHighByte) {
  if (!canRun(VectorPath::Avx2))
    GTEST_SKIP() << "The processor lacks AVX2 (or QUORVAN_PORTABLE is set): only the plain scan ran.";
  expectPlainRunsEndAtTheFirstNulOrHighByte(VectorPath::Avx2);
}

TEST(Windows1252, KeepsEveryByte) {
  std::string bytes;
  for (int byte = 0; byte <= UINT8_MAX; ++byte) bytes += static_cast<char>(byte);
  EXPECT_EQ(utf8ToAnsi(ansiToUtf8(bytes)), bytes);
  EXPECT_EQ(ansiToUtf8("\x80\x99\x9F\xE9"), "€™Ÿé");
}

TEST(Wildcard, MatchesWithoutBacktracking) {
  EXPECT_TRUE(wildcardMatch("report.TXT", "*.txt", Case::Ignore));
  EXPECT_FALSE(wildcardMatch("report.TXT", "*.txt", Case::Sensitive));
  EXPECT_TRUE(wildcardMatch("", "**", Case::Sensitive));
  EXPECT_TRUE(wildcardMatch("abcabc", "*abc*abc", Case::Sensitive));
  EXPECT_FALSE(wildcardMatch("ab", "*ab*b", Case::Sensitive));
  EXPECT_FALSE(wildcardMatch(std::string(5000, 'a'), "*a*a*a*a*a*a*a*a*b", Case::Ignore));
}

TEST(Numbers, AreReadLenientlyOrStrictly) {
  size_t consumed = 0;
  EXPECT_EQ(parseDecimalInt("  -0042x", &consumed), -42);
  EXPECT_EQ(consumed, 7u);
  EXPECT_EQ(parseHexUInt32("0x1FFFFFFFF"), UINT32_MAX);
  EXPECT_FALSE(parseNumber<uint8_t>("256"));
  EXPECT_EQ(intToOctal(8, 4), "0010");
  EXPECT_EQ(doubleToStr(-0.5, 2), "-0.50");
  EXPECT_EQ(toHex(hexDecode("A1b")), "0A1B");
}

TEST(StringOps, AcceptArgumentsInsideTheText) {
  std::string text = "0123456789abcdefghij";
  replaceAllOccurrences(text, "5", text);
  EXPECT_EQ(text, "012340123456789abcdefghij6789abcdefghij");
}

TEST(StringOps, FindWithoutCaseFromAnyStart) {
  constexpr size_t npos = std::string_view::npos;
  const std::initializer_list<std::tuple<std::string_view, std::string_view, size_t, size_t>> cases{
      {"xx<?XmL v", "<?xml", 0, 2},
      {"aXbxAb", "xab", 0, 3},
      {"aXbxAb", "XAB", 4, npos},
      {"xab", "xab", 0, 0},
      {"Xa", "xab", 0, npos},
      {"abcABC", "c", 3, 5},
      {"abc", "c", 5, npos},
      {"", "a", 0, npos},
      {"1a2A", "2a", 0, 2},
      // A failed try that may still begin a match: the search goes on inside it, not after it.
      {"aaAaB", "aaab", 0, 1},
      {"ABABABAC", "abac", 0, 4},
      {"aabaabaaab", "AABAAAB", 0, 3},
      {"aaaa", "aaaa", 1, npos},
      {"xAaAaAab", "aab", 2, 5},
  };
  for (const auto& [text, needle, from, expected] : cases)
    EXPECT_EQ(indexOfNoCase(text, needle, from), expected) << text << " " << needle << " " << from;
  // Needles longer than those folded on the stack, and one just at that length.
  for (const size_t size : {32, 33, 40, 300}) {
    const std::string needle = std::string(size - 1, 'a') + "B";
    const std::string text = std::string(size + 5, 'A') + "b";
    EXPECT_EQ(indexOfNoCase(text, needle), 6u) << size;
    EXPECT_EQ(indexOfNoCase(text.substr(0, text.size() - 1), needle), npos) << size;
  }
}

// The search runs in windows; a match is found wherever it falls against their edges.
TEST(StringOps, IndexOfNoCaseAcrossWindows) {
  for (const size_t at : {0, 62, 63, 64, 65, 191, 192, 1000, 5000}) {
    std::string text(at, 'x');
    text += "NeEdLe";
    text.insert(0, "n");
    EXPECT_EQ(indexOfNoCase(text, "needle"), at + 1) << at;
    EXPECT_EQ(indexOfNoCase(text, "needle", at + 2), std::string_view::npos) << at;
  }
}

TEST(StringOps, EndWithEmptyMarkers) {
  std::string text = "abc";
  removeDelimited(text, "", "");
  EXPECT_EQ(replaceWithinRegions(text, "", "", "a", "b"), 0u);
  EXPECT_EQ(splitOnString(text, ""), TextPieces{"abc"});
}

// The check reads blocks of 64 bytes and then single ones, so a lone CR or LF is put on either side of a
// block's edge, at both ends, and as the one byte; toCRLF completes exactly those that the check finds.
TEST(StringOps, FindBareLineEndsAtEveryOffset) {
  EXPECT_FALSE(hasBareCrOrLf(""));
  EXPECT_FALSE(hasBareCrOrLf("x"));
  EXPECT_FALSE(hasBareCrOrLf("\r\n"));
  for (const std::string_view lone : {"\r", "\n", "\n\r", "\r\r\n"}) {
    for (size_t offset : {0, 1, 62, 63, 64, 65, 127, 128, 129, 200}) {
      std::string text(offset, 'a');
      for (size_t at = 8; at < offset; at += 9) text.replace(at - 2, 2, "\r\n");
      EXPECT_FALSE(hasBareCrOrLf(text)) << offset;
      std::string completed = text;
      EXPECT_EQ(toCRLF(completed), 0u);
      EXPECT_EQ(completed, text);

      text.insert(offset, lone);
      EXPECT_TRUE(hasBareCrOrLf(text)) << offset << ' ' << lone.size();
      text += "tail";
      EXPECT_TRUE(hasBareCrOrLf(text)) << offset << ' ' << lone.size();
      completed = text;
      EXPECT_GT(toCRLF(completed), 0u);
      EXPECT_FALSE(hasBareCrOrLf(completed)) << offset;
    }
  }
}

TEST(Split, HonoursQuotesAndEscapes) {
  EXPECT_EQ(split(R"(a,"b,c",d\,e,)", ',', quotesAndEscapes), (TextPieces{"a", R"("b,c")", R"(d\,e)", ""}));
  EXPECT_EQ(splitLines("a\r\nb\n\n"), (TextPieces{"a", "b", "", ""}));
  EXPECT_EQ(splitLimited("a,b,c", ',', 2), (TextPieces{"a", "b,c"}));
  EXPECT_EQ(tokenize(R"(x = "a b";)", ";"), (TextPieces{"x", "=", R"("a b")", ";"}));
  EXPECT_EQ(splitNameValue(R"(  charset ="utf-8" )", true).value, "utf-8");
  expectEdits([](std::string& text) { removeNthField(text, 1, ","); },
              {{"a,b,c", "a,c"}, {"a,b", "a"}, {"a", "a"}});
}

TEST(JsonEscape, MindsStrayLeadBytesAndSurrogates) {
  expectResults(jsonEscape, {{"\xC3\"", "\xC3\\\""}, {"\t\x01/", "\\t\\u0001/"}});
  expectResults(jsonUnescape, {{R"(\ud83d\ude00\u00e9)", "😀é"}, {R"(a\xb\u12)", "ab"}, {"a\\", "a"}});
}

TEST(HtmlEntities, DecodeTwoLevelsDeep) {
  expectEdits(decodeHtmlEntitiesToUtf8, {{"&eacute;&trade;&#153;&nbsp;&#x2019;", "é™™ ’"},
                                         {"&amp;lt;&amp;amp;&amp;quot;", "<&&quot;"},
                                         {"&#65b &#x41g &#0065;", "Ab Ag A"},
                                         {"&#255; &#X41; &what; &", "&#255; &#X41; &what; &"}});
  expectEdits(decodeHtmlEntitiesToAnsi, {{"&euro;&#xE9;&#x2019;", "\x80\xE9&#x2019;"}});
  expectEdits(encodeHtmlEntitiesAnsi, {{"\xE9' \xA0", "&eacute;&apos; \xA0"}});
}

// One reference as an attribute's value holds it, as Python's html.unescape reads it, but for a legacy name
// without ';' before '=' or a letter, which HTML leaves as text there.
TEST(HtmlEntities, ReadOneAsAnAttributeHoldsIt) {
  const std::tuple<std::string_view, size_t, char32_t> rows[] = {
      {"&#0;", 4, 0xFFFD},     {"&#x110000;", 10, 0xFFFD},
      {"&#xD800;", 8, 0xFFFD}, {"&#99999999999;", 14, 0xFFFD},
      {"&#150;", 6, 0x2013},   {"&#x9D;", 6, 0x9D},
      {"&#x41", 5, 'A'},       {"&#65x", 4, 'A'},
      {"&eacute", 7, 0xE9},    {"&eacute.png", 7, 0xE9},
      {"&trade;", 7, 0x2122},  {"&amp;", 5, '&'},
      {"&nbsp;", 6, 0xA0},     {"&ensp;", 6, 0x2002},
      {"&#;", 0, 0},           {"&#x;", 0, 0},
      {"&trade", 0, 0},        {"&apos", 0, 0},
      {"&zz;", 0, 0},          {"&copy=1", 0, 0},
      {"&eacutex", 0, 0},      {"& x", 0, 0},
  };
  for (const auto& [text, length, character] : rows) {
    const std::optional<HtmlCharacterReference> read = readAttributeReference(text);
    EXPECT_EQ(read ? read->length : 0, length) << text;
    EXPECT_EQ(read ? read->character : 0, character) << text;
  }
}

TEST(XmlText, CannotBeBrokenOutOf) {
  std::string xml;
  const StringPair attributes[] = {{"a", "\"><"}};
  appendXmlElement(xml, "e", "&amp; & &laquo;", attributes);
  appendXmlContent(xml, "\t]]>");
  EXPECT_EQ(xml, "<e a=\"&quot;&gt;&lt;\">&amp; &amp; &amp;laquo;</e><![CDATA[\t]]]]><![CDATA[>]]>");
  EXPECT_EQ(linkifyHtmlBody("<body>(HTTP://a/\"b) <a>http://c</a>"),
            "<body>(<a href=\"HTTP://a/&quot;b\">HTTP://a/\"b</a>) <a>http://c</a>");
}

TEST(TextFilters, RewriteAsDocumented) {
  expectResults(percentEncodeQuery, {{"a b&c=d/é%2F", "a+b&c=d/%C3%A9%2F"}});
  expectResults(stripAnsiEscapes, {{"\033[31mred\033[0m\033x", "red\033x"}});
  expectResults(composeCombiningMarks, {{"e\u0301x\u0301", "éx\u0301"}});
  expectResults(unpluralize, {{"cities", "city"}, {"wolves", "wolf"}, {"sizes", "size"}, {"class", "class"}});
  EXPECT_EQ(substituteVars("{$i.a} {b} {$c", [](std::string_view name) { return toUpperAscii(name); }),
            "A {b} {$c");
}

// What more text could still make an escape waits; what it cannot is decided.
TEST(TextFilters, EscapesDecidedBeforeACutEnd) {
  const std::initializer_list<std::pair<std::string_view, size_t>> cases{
      {"ab", 2},
      {"a\033", 1},
      {"a\033[3", 1},
      {"a\033[31mb", 7},
      {"a\033[0123456789012345", 19},
      {"a\0337\033[r\033[99", 1},
      {"a\0337\033[r\033[999;999H\033[6n\0338b", 23},
      {"a\0337x", 4},
      {"\033[1mA\033[", 5},
  };
  for (const auto& [text, decided] : cases) EXPECT_EQ(ansiEscapesDecidedSize(text), decided) << text;
}

TEST(SetAsideText, ComesBackUnchanged) {
  const std::string original = "\x1B$B<>\x1B(B1\x1B$B\"!\x1B(B";
  std::string text = original;
  const auto runs = protectIso2022(text);
  EXPECT_FALSE(containsAnyOf(text, "<\""));
  restoreIso2022(text, runs);
  EXPECT_EQ(text, original);

  const ParamString header{R"(a="<[[1]]>;"; b="x\"y")", true};
  EXPECT_EQ(header.getString(), "a=<[[0]]>; b=<[[1]]>");
  EXPECT_EQ(header.restoreParams(header.getString(), false), "a=<[[1]]>;; b=x\"y");
}

TEST(ParseEngine, CapturesUpToDelimiters) {
  ParseEngine in{R"("a,b" c,12x(a(b))'open,rest\)"};
  EXPECT_EQ(in.captureToNextUnquotedChar(','), R"("a,b" c)");
  in.consumeChar();
  EXPECT_EQ(in.captureInteger(), 12);
  EXPECT_TRUE(in.seekPastSubstring("X(", Case::Ignore));
  EXPECT_EQ(in.captureBalanced('(', ')', 1), "a(b))");
  EXPECT_EQ(in.captureToNextUnquotedChar(','), "'open");
  EXPECT_EQ(in.captureToNextUnescapedChar(';'), ",rest\\");
  EXPECT_TRUE(in.atEnd());
}

}  // namespace
}  // namespace quorvan
