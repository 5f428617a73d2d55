#include "support/test_support.h"
#include "text/codecs/cls_encode.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/punycode.h"
#include "text/codecs/url_encode.h"
#include "text/codecs/uu.h"
#include "text/convert/encoding_convert.h"

namespace quorvan::test {
namespace {

using namespace std::literals;

std::string repeated(std::string_view text, size_t count) {
  std::string result;
  while (count-- > 0) result += text;
  return result;
}

struct Coded {
  std::string_view encoding;
  std::string bytes;
  std::string text;
};

// Decoding appends, so it must leave alone what is there.
void expectDecoded(const Coded& coded) {
  TestLog log;
  DataBuffer out{'>'};
  EXPECT_TRUE(_clsEncode{coded.encoding}.decode(coded.text, out, log)) << coded.text;
  EXPECT_EQ(out.text(), ">" + coded.bytes) << coded.encoding << ": " << coded.text;
}

TEST(Encodings, HaveFixedForms) {
  const Coded table[] = {
      {"no such name", "\xFF", "/w=="},
      {"modBase64", "\xFF", "_w=="},
      {"base64url", "\xFF", "_w"},
      {"base64_mime", std::string(57, '\0'), repeated("A", 76) + "\r\n\r\n"},
      {"base64_mime", std::string(58, '\0'), repeated("A", 76) + "\r\nAA==\r\n"},
      {"BASE 32", "f", "MY======"},
      {"base58", "\0\0Hello World!"s, "112NEpo7TZRRrLZSi2U"},
      {"ascii85", "\0\0\0\0\xFF\xFF\xFF\xFF\0\0\0"s, "zs8W-!!!!!"},
      {"eda", "\xFF\xFFhiA", "ZJ3EJQ1M"},
      {"Hex", "\xAB\x01", "AB01"},
      {"hex-lower", "\xAB\x01", "ab01"},
      {"thumbprint", "\xAB\x01", "ab:01"},
      {"declist", "\xAB\x01", "171,1"},
      {"decimal", "\xAB\x01", "43777"},
      {"decimal", "", "0"},
      {"json", "\"é\0\n"s, "\\\"é\\u0000\\n"},
      {"url_oauth", "a,b c/~\xE9", "a,b%20c%2F~%E9"},
      {"url_rfc1738", "$,~", "$,%7E"},
      {"url_rfc2396", "$+,~", "%24%2B%2C~"},
      {"q", "a b_=?,é", "=?utf-8?Q?a_b=5F=3D=3F=2C=C3=A9?="},
      {"b", "é", "=?utf-8?B?w6k=?="},
      {"uuencode", "Cat\0"s, "begin 644 file.dat\r\n$0V%T````\r\n`\r\nend\r\n"},
      {"qp", repeated("a", 75), repeated("a", 75) + "=\r\n"},
      {"qp", repeated("a", 75) + "\r\n", repeated("a", 75) + "\r\n"},
      {"qp", repeated("a", 73) + "=", repeated("a", 73) + "=\r\n=3D"},
      {"qp", ".a. From\t\r\nFrom b\n ", "=2Ea. From=09\r\n=46rom b=0A=20"},
      {"qp",
       "\xFF"
       "FFFF41",
       "=FF=46FFF41"},
  };
  for (const Coded& coded : table) {
    EXPECT_EQ(_clsEncode{coded.encoding}.encode(asBytes(coded.bytes)), coded.text) << coded.encoding;
    expectDecoded(coded);
  }

  EXPECT_EQ(ContentCoding::encodeBase64Mime(asBytes("0123456789"), 0), "MDEyMzQ1Njc4\r\nOQ==\r\n");
  EXPECT_EQ(ContentCoding::encodeQuotedPrintableStrict(asBytes("a=b; \r\n")), "a=3Db=3B=20=0D=0A");
  EXPECT_EQ(_qvUrlEncode::urlEncodeOAuth("a,b~"), "a%2Cb~");
  EXPECT_EQ(_qvUrlEncode::urlEncodeForm("a=1&b=x y."), "a=1&b=x+y%2E");
}

TEST(Encodings, ReadSloppyText) {
  const Coded table[] = {
      {"base64", "ABCD", "Q U.J-D\r\nRA"},
      {"base64", "A", "QQ==QQ=="},
      {"base64url", "\xFB\xFF\xFE", "+/_-"},
      {"base32", "foobar", " mzxw6\r\nYTBOI"},
      {"base32", "ff", "MY======MY======"},
      {"ascii85", "\0\0\0\0a"s, " <~z @\n/~> junk"},
      {"hex", "\x0A\xBC\xDE", " A bc\r\nDE"},
      {"declist", "\1\2\xFF", "1, +2\n255,"},
      {"decimal", "\1\0"s, "-256x1"},
      {"ansi", "\xE9", "é"},
      {"url", "a bJ%zz100%4", "a+b%4a%zz100%4"},
      {"qp", "abcdef\r\n  \r\n=4\r\n=\xC3", "abc= \r\ndef  \n  \r\n=4\r\n=3d=FFFFFFC3"},
      {"qp", "½41 à", "½41 à"},
      {"q", "a bc", "=?utf-8?Q?a_b?= \r\n =?UTF-8?b?Yw==?="},
      {"q", " é and é ", " =?iso-8859-1*fr?q?=E9?= and =?8bit?Q?é?= "},
      {"q", "€", "=?utf-8?Q?€?="},
      {"q", "1 =? 2 =?utf-8?Q?a b =?utf-8?B?", "1 =? 2 =?utf-8?Q?a =?x-none?Q?b?= =?utf-8?B?"},
      // In a charset that is not known, a zero byte may be part of a character: the word stays as written.
      {"q", "a=?x-none?Q?b=00?=", "=?utf-8?Q?a?= =?x-none?Q?b=00?="},
      {"uu", "Cat\0\0\0"s, "prose\nBEGIN 0600 my file\n&0V%T\nend\n#0V%T\n"},
      {"uu", "Cat", "begin at noon\nbegin 644 f\n#0V%T\nend\n"},
  };
  for (const Coded& coded : table) expectDecoded(coded);

  EXPECT_EQ(
      ContentCoding::decodeQuotedPrintable("=0020AC;", ContentCoding::NumericReferences::Rewrite).text(),
      "&#8364;");
  EXPECT_EQ(ContentCoding::decodeHexEscapes("a =3B\r\n b=").text(), "a;b=");
}

TEST(Encodings, RejectWhatTheyCannotRead) {
  const std::string_view table[][3] = {
      {"hex", "41 4G", "Invalid hex input"},
      {"fingerprint", "41:4-", "Invalid hex input"},
      {"base32", "MZXW6YT1", "not in base32 alphabet"},
      {"base58", "10", "base58 decode error 2"},
      {"base58", "é", "base58 decode error 1"},
      {"ascii85", "z~", "char not in ascii85 alphabet."},
      {"ascii85", "z!!z!!", "'z' inside a group"},
      {"ascii85", "zs8W-\"", "input: integer overflow.."},
      {"ascii85", "uuu", "in final chunk: integer overflow."},
      {"declist", "1,256", "Invalid declist input"},
      {"uu", "begin 644\n#0V%T\n", "no begin line"},
  };
  for (const auto& [encoding, text, reason] : table) {
    TestLog log;
    DataBuffer out;
    EXPECT_FALSE(_clsEncode{encoding}.decode(text, out, log)) << text;
    EXPECT_TRUE(log.says(reason));
    EXPECT_TRUE(out.empty()) << text;
  }
}

// The exact reader takes only what the encoder could have written, white space aside.
TEST(Encodings, ReadExactBase64Whole) {
  const std::pair<std::string_view, std::string> whole[] = {
      {"", ""},       {"YQBi", "a\0b"s},     {"YQ==", "a"},
      {"YWI=", "ab"}, {" YW\r\nI=\t", "ab"}, {"+/8=", "\xFB\xFF"}};
  for (const auto& [text, bytes] : whole) {
    const auto decoded = ContentCoding::decodeBase64Exact(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(decoded->text(), bytes) << text;
  }
  // Cut, unpadded, padded in the middle, followed by more, with unused bits set, or in another alphabet.
  const std::string_view damaged[] = {"YQB",   "Y",    "YQ=",  "YQ==YQ==", "YQ==x", "YR==", "YWJ=",
                                      "YQBi=", "-_8=", "YQ!i", "YQ\0i"sv,  "=",     "===="};
  for (const std::string_view text : damaged) {
    EXPECT_FALSE(ContentCoding::decodeBase64Exact(text)) << text;
  }
}

// Long texts: white space at every place in a run of eight bytes, and a fault past the first pieces of the
// check.
TEST(Encodings, ReadLongExactBase64) {
  const DataBuffer bytes = patternBytes(10'000);
  const std::string symbols = ContentCoding::encodeBase64(bytes);
  for (size_t step = 1; step <= 9; ++step) {
    std::string spaced;
    for (size_t i = 0; i < symbols.size(); ++i) {
      if (i % step == 0) spaced += " \r\n\t"[i % 4];
      spaced += symbols[i];
    }
    const auto decoded = ContentCoding::decodeBase64Exact(spaced);
    ASSERT_TRUE(decoded) << step;
    EXPECT_TRUE(*decoded == bytes) << step;
  }
  const auto damagedAt = [&](size_t at, char c) {
    std::string text = symbols;
    text[at] = c;
    return text;
  };
  // A foreign symbol deep in, an 8-bit byte and a NUL in a run, the last group's unused bits set, one symbol
  // too many.
  const std::string damaged[] = {damagedAt(9'000, '!'), damagedAt(8'001, '\xC3'), damagedAt(5'000, '\0'),
                                 damagedAt(symbols.size() - 3, 'P'), symbols + "A"};
  for (const std::string& text : damaged) EXPECT_FALSE(ContentCoding::decodeBase64Exact(text));
}

// The lines hold the plain encoding cut at the line's length, a line break after each, the last one too
// (empty where the bytes fill the lines before it).
TEST(Encodings, WriteBase64LinesAsThePlainEncodingCut) {
  for (const size_t lineLength : {0, 76, 1000, 20'000}) {
    const size_t perLine = std::max<size_t>(lineLength, ContentCoding::kMinLineLength + 2) / 4 * 4;
    for (const size_t size : {0, 1, 57, 58, 6'156, 6'213, 8'192 * 3, 100'001}) {
      const DataBuffer bytes = patternBytes(size);
      const std::string plain = ContentCoding::encodeBase64(bytes);
      std::string lines;
      for (size_t at = 0; at <= plain.size() && size > 0; at += perLine)
        lines += plain.substr(at, perLine) + "\r\n";
      EXPECT_TRUE(ContentCoding::encodeBase64Mime(bytes, lineLength) == lines) << lineLength << " " << size;
    }
  }
}

TEST(Encodings, GiveTheSameTextInPieces) {
  std::string text;
  const auto collect = [&](std::string_view piece) { return !text.append(piece).empty(); };
  for (const size_t size : {57 * 2048, 200'000}) {
    const DataBuffer bytes = patternBytes(size);
    text.clear();
    EXPECT_TRUE(ContentCoding::encodeBase64MimeToOutput(bytes, collect));
    EXPECT_TRUE(text == ContentCoding::encodeBase64Mime(bytes));

    text.clear();
    EXPECT_TRUE(ContentCoding::encodeQuotedPrintableToOutput(bytes, collect));
    EXPECT_TRUE(text == ContentCoding::encodeQuotedPrintable(bytes));
  }
}

TEST(EncodedWords, NeverLetALineBreakIntoAHeader) {
  const auto word = [](std::string_view value) {
    return ContentCoding::encodeEncodedWord(asBytes(value), "utf-8");
  };
  EXPECT_EQ(word("=?utf-8?Q?a?=\r\n =?utf-8?Q?b?="), "=?utf-8?Q?a?=\r\n =?utf-8?Q?b?=");
  EXPECT_EQ(word("?q?\r\nBcc: x"), "=?utf-8?Q?=3Fq=3F=0D=0ABcc:_x?=");
  EXPECT_EQ(word("?B?é"), "=?utf-8?Q?=3FB=3F=C3=A9?=");
  EXPECT_EQ(ContentCoding::encodeEncodedWord(asBytes("a"), "Big5"), "=?Big5?B?YQ==?=");

  const auto japanese = [](std::string_view value) {
    return ContentCoding::encodeBEncodedWordFolded(asBytes(value), true, codepage::kIso2022Jp, "iso-2022-jp");
  };
  EXPECT_EQ(japanese("plain"), "plain");
  EXPECT_EQ(japanese("a\nb"), "=?iso-2022-jp?B?YQpi?=");
}

TEST(EncodedWords, FoldBetweenCharacters) {
  EXPECT_EQ(ContentCoding::encodeBEncodedWordFolded(asBytes(repeated("€", 21)), true, 0, ""),
            "=?utf-8?B?" + repeated("4oKs", 15) + "?=\r\n =?utf-8?B?" + repeated("4oKs", 6) + "?=");
  EXPECT_EQ(ContentCoding::encodeQEncodedWordFolded(asBytes(repeated("a", 49) + "😀bcdefghi"), true, 0, ""),
            "=?utf-8?Q?" + repeated("a", 49) + "?=\r\n =?utf-8?Q?=F0=9F=98=80bcdefghi?=");
  EXPECT_EQ(ContentCoding::encodeQEncodedWordFolded(asBytes(repeated("a", 61) + "\xFF"), true, 0, ""),
            "=?utf-8?Q?" + repeated("a", 61) + "=FF?=");
  // A word is at most 75 characters where the octets of the characters encode longer than they count.
  EXPECT_EQ(ContentCoding::encodeQEncodedWordFolded(asBytes(repeated("\xE9", 30)), true, codepage::kLatin1,
                                                    "iso-8859-1"),
            "=?iso-8859-1?Q?" + repeated("=E9", 19) + "?=\r\n =?iso-8859-1?Q?" + repeated("=E9", 11) + "?=");
}

TEST(ParameterValues, FollowRfc2231) {
  const std::string_view table[][4] = {
      {"UTF-8''%C3%A9+1", "", "utf-8", "é+1"},
      {"iso-8859-1'fr-CA'%E9'", "", "iso-8859-1", "é'"},
      {"%E9", "windows-1252", "", "é"},
      {"Al's and Bo's", "", "", "Al's and Bo's"},
      // Bytes that are no text in the charset read as U+FFFD, never dropped or kept raw.
      {"utf-8''%FF.txt", "", "utf-8", "\uFFFD.txt"},
      {"us-ascii''%E9.txt", "", "us-ascii", "\uFFFD.txt"},
      {"x-unknown''%E9.txt", "", "x-unknown", "\uFFFD.txt"},
      {"x-unknown''%C3%A9.txt", "", "x-unknown", "é.txt"},
  };
  for (const auto& [value, defaultCharset, charset, text] : table) {
    TestLog log;
    const auto decoded = ContentCoding::decodeStarEncoded(value, defaultCharset, log);
    EXPECT_EQ(decoded.charset, charset);
    EXPECT_EQ(decoded.text, text);
    EXPECT_EQ(decoded.exact, text.find("\uFFFD") == text.npos) << value;
  }
}

TEST(Uu, FindsEveryBlockInAText) {
  const auto files =
      Uu::extractUuBlocks("We begin at 9.\r\n" + Uu::uuEncode(asBytes("one"), "0755", "a b.txt") +
                          repeated("begin ", 100'000) + Uu::uuEncode(asBytes("two")));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].mode + "|" + files[0].name, "755|a b.txt");
  EXPECT_EQ(files[1].data.text(), "two");
}

TEST(Uu, DecodesABodyOnlyWhereItIsUuencode) {
  const std::string cat = Uu::uuEncode(asBytes("Cat"));
  EXPECT_EQ(Uu::uuDecodeText(cat)->data.text(), "Cat");
  EXPECT_EQ(Uu::uuDecodeText("\r\nSee below.\r\n" + cat)->data.text(), "Cat");
  // A "begin" line without a mode and a name is text, and the block after it is read.
  for (const std::string text : {"begin the meeting at noon\r\n", "begin 9 x\r\nBegin 644\r\n"}) {
    EXPECT_EQ(Uu::uuDecodeText(text + cat).value_or(Uu::File{}).data.text(), "Cat") << text;
    EXPECT_EQ(Uu::uuDecode(text + cat).value_or(Uu::File{}).data.text(), "Cat") << text;
  }
  for (const std::string text :
       {"#0V%T\r\n`\r\n", "hello world\r\nline two\r\n", "begin 644\r\n#0V%T\r\nend\r\n",
        "begin 644 f\r\n#0v%t\r\n`\r\nend\r\n", "begin 644 f\r\n\t#0V%T\r\nend\r\n", ""})
    EXPECT_FALSE(Uu::uuDecodeText(text)) << text;
}

// A block ends at "end", in any case, or at its line of no data, alone, blanks around it aside; a line that
// only begins like one, data after the line of no data, or no end before the next block or the end of the
// text, means the block cannot be read whole. The lenient reading ends the block in the same places and at
// the end of the text, reads on past a corrupt line of the encoding rather than lose the lines after it, and
// refuses a line that is not of the encoding.
TEST(Uu, ReadsABodyBlockWholeOrNotAtAll) {
  for (const std::string end : {"`\r\nend", "end", "end \t", " end", "\tend \r\nx", " END ", "End", "`",
                                " \r\n", "``\r\nend", "`\r\n\r\nThanks, Ann"}) {
    const std::string text = "begin 644 f\r\n#0V%T\r\n#0V%T\r\n" + end;
    EXPECT_EQ(Uu::uuDecodeText(text).value_or(Uu::File{}).data.text(), "CatCat") << end;
    EXPECT_EQ(Uu::uuDecode(text).value_or(Uu::File{}).data.text(), "CatCat") << end;
  }
  // [line, what the lenient reading gives]. A line whose length symbol is zero ends the block whatever
  // follows it, as uudecode(1) stops there; an empty line, which has no length symbol, is passed over.
  const std::pair<std::string_view, std::string_view> middles[] = {{"`XYZ", "Cat"},
                                                                   {"", "CatCat"},
                                                                   {"`", "Cat"},
                                                                   {" ", "Cat"},
                                                                   {" END", "Cat"},
                                                                   {"endless", "unreadable"},
                                                                   {"end of part 1", "unreadable"},
                                                                   {"` \x01junk", "Cat"},
                                                                   {"begin 600 g", "unreadable"}};
  for (const auto& [middle, lenientGives] : middles) {
    const std::string text = "begin 644 f\r\n#0V%T\r\n" + std::string{middle} + "\r\n#0V%T\r\nend\r\n";
    bool unreadable = false;
    EXPECT_FALSE(Uu::uuDecodeText(text, &unreadable)) << middle;
    EXPECT_TRUE(unreadable) << middle;
    unreadable = false;
    const std::optional<Uu::File> lenient = Uu::uuDecode(text, &unreadable);
    EXPECT_EQ(lenient ? std::string{lenient->data.text()} : "unreadable", lenientGives) << middle;
    EXPECT_EQ(unreadable, lenientGives == "unreadable") << middle;
  }
  // A block with no end is not known to be whole: the strict reading refuses it, the lenient one reads it to
  // the end of the text, and neither reads it into the next block.
  for (const std::string text :
       {"begin 644 f\r\n#0V%T\r\n#0V%T", "begin 644 f\r\nbegin 644 g\r\n#0V%T\r\nend"}) {
    bool unreadable = false;
    EXPECT_FALSE(Uu::uuDecodeText(text, &unreadable)) << text;
    EXPECT_TRUE(unreadable) << text;
  }
  EXPECT_EQ(Uu::uuDecode("begin 644 f\r\n#0V%T\r\n#0V%T").value_or(Uu::File{}).data.text(), "CatCat");
  EXPECT_FALSE(Uu::uuDecode("begin 644 f\r\nbegin 644 g\r\n#0V%T\r\nend"));
  // Text that holds no block is not a block that cannot be read.
  for (const std::string text : {"hello world\r\n", "begin the meeting at noon\r\nend\r\n"}) {
    bool unreadable = true;
    EXPECT_FALSE(Uu::uuDecodeText(text, &unreadable)) << text;
    EXPECT_FALSE(unreadable) << text;
  }
  // Empty lines before more data are each passed once.
  EXPECT_EQ(Uu::uuDecode("begin 644 f\r\n" + repeated("\r\n", 200'000) + "#0V%T\r\nend\r\n")->data.text(),
            "Cat");
}

TEST(Punycode, ConvertsLabels) {
  for (const auto& [label, punycode] : {std::pair{"", ""},
                                        {"abc", "abc-"},
                                        {"münchen", "mnchen-3ya"},
                                        {"3年B組金八先生", "3B-ww4c5e180e575a65lsy2b"}}) {
    EXPECT_EQ(_qvPunyCode::punyEncode(label), punycode);
    EXPECT_EQ(_qvPunyCode::punyDecode(punycode), label);
  }
  EXPECT_EQ(_qvPunyCode::punyDecode("dn32g"), "\U0010FFFF");
  for (const char* bad : {"-abc", "a-9", "a-!", "é-a", "en32g", "99999999999a"}) {
    EXPECT_EQ(_qvPunyCode::punyDecode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quorvan::test
