#include <thread>
#include <vector>

#include "core/string_ops.h"
#include "core/utf8.h"
#include "support/test_support.h"
#include "text/convert/case_mapping.h"
#include "text/convert/charset_names.h"
#include "text/convert/encoding_convert.h"
#include "text/convert/stream_converter.h"
#include "text/convert/unicode_info.h"
#include "text/convert/utf7.h"

namespace quorvan::test {
namespace {

using namespace codepage;
using enum ErrorAction;

// Hexadecimal pairs, with text between single quotes.
DataBuffer bytesOf(std::string_view notation) {
  DataBuffer bytes;
  for (bool quoted = false; !notation.empty(); quoted = !quoted) {
    std::string piece{getBefore(notation, "'")};
    notation.remove_prefix(std::min(piece.size() + 1, notation.size()));
    if (!quoted) removeWhitespace(piece);
    bytes.append(quoted ? DataBuffer{asBytes(piece)} : fromHex(piece));
  }
  return bytes;
}

enum class Verdict { Clean, Invalid, Failed };
using enum Verdict;

struct Conversion {
  int from;
  int to;
  std::string_view input;
  std::string_view output;
  Verdict verdict = Clean;
  ErrorPolicy policy;
};

// Each is converted whole, and again one byte at a time.
void check(std::initializer_list<Conversion> conversions) {
  for (const Conversion& c : conversions) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << ": " << c.input);
    const DataBuffer input = bytesOf(c.input);

    TestLog log;
    EncodingConvert converter{c.policy};
    DataBuffer whole;
    EXPECT_EQ(converter.EncConvert(c.from, c.to, input, whole, log), c.verdict != Failed);
    EXPECT_EQ(converter.hadInvalidInput(), c.verdict != Clean);
    EXPECT_EQ(toHex(whole), toHex(bytesOf(c.output)));

    StreamConverter stream{c.from, c.to, c.policy};
    DataBuffer pieced;
    for (const uint8_t& byte : input) stream.convert({&byte, 1}, pieced);
    stream.finish(pieced);
    EXPECT_EQ(toHex(pieced), toHex(whole));
    EXPECT_EQ(stream.hadInvalidInput(), c.verdict != Clean);
  }
}

TEST(Conversion, MarksAndCopies) {
  check({
      {kNone, kUtf8, "E9", "E9"},
      {kAnsi, kNone, "E9", "E9"},
      {kUtf8, kUtf8, "EFBBBF C0 41", "EFBBBF 41", Invalid},
      {kUsAscii, kAnsi, "41 C3 00", "41 C3 00"},
      {kUsAscii, kUtf8, "41 C3 A9 00 42", "41 00 42", Invalid},
      {kUtf16Le, kUtf8, "FEFF 0041", "'A'"},
      {kUtf16Le, kUtf8, "FFFE", ""},
      {kUtf16Be, kUtf16Le, "FFFE 4100", "4100"},
      {kUtf32Be, kUtf8, "FFFE0000 41000000", "'A'"},
      {kUtf8, kUtf16Be, "EFBBBF 'A😀'", "0041 D83DDE00"},
      {kUtf8, kUtf32Be, "EFBBBF 41", "0000FEFF 00000041"},
      {kAnsi, kUtf8, "'%PDF-1' E9", "'%PDF-1' E9"},
      {kAnsi, kUtf16Be, "'%PDF-1' E9", "0025 0050 0044 0046 002D 0031 00E9"},
      {kAnsi, kUtf8, "41 00 42", "41 00 42"},
      {kAnsi, kUtf16Le, "80 00", "AC20 0000"},
  });
}

TEST(Conversion, InvalidUnicode) {
  check({
      {kUtf8, kAnsi, "C0AF 41", "'A'", Invalid},
      {kUtf8, kAnsi, "C3 28 E282 41 F4908080 E2", "'(A'", Invalid},
      {kUtf8, kUtf16Le, "EDA0BD EDB880", "3DD8 00DE"},
      {kUtf8, kUtf32Be, "41 80 42", "00000041 00000042", Failed},
      // Half a surrogate pair has no UTF-8 form: it is invalid input, dropped by default.
      {kUtf16Le, kUtf8, "3DD8 4100", "41", Invalid},
      {kUtf16Be, kUtf8, "0041 DE00 D83D", "41", Invalid},
      {kUtf16Le, kUtf8, "4100 42", "41", Failed},
      {kUtf32Le, kUtf8, "00001100", "EFBFBD", Invalid},
      // An encoded surrogate is read only as half of a whole pair.
      {kUtf8, kUtf16Le, "41 EDA080 42", "4100 4200", Invalid},
      {kUtf8, kUtf16Be, "EDB880 EDA0BD 41", "0041", Invalid},
      {kUtf8, kUtf16Le, "EDA0BD 41 EDB880", "4100", Invalid},
      {kUtf8, kUtf8, "EDA0BD EDB880", "'😀'"},
      {kUtf8, kUtf16Le, "61 FF 62 EDA080 F09F9880 EDA080 EDA080 EDB080 80 63",
       "6100 6200 3DD8 00DE 00D8 00DC 6300", Invalid},
      // A copy between two of the same Unicode form is checked.
      {kUtf8, kUtf8, "41 EDA080 42 FF 'é'", "'ABé'", Invalid},
      {kUtf8, kUtf8, "'é😀' E282", "'é😀'", Invalid},
      {kUtf16Le, kUtf16Le, "4100 00D8 4200 3DD8 00DE", "4100 4200 3DD8 00DE", Invalid},
      {kUtf16Be, kUtf16Be, "0041 DFFF 0042 D83D", "0041 0042", Invalid},
      // The mark tells the order in which a copy is checked.
      {kUtf16Le, kUtf16Le, "FEFF 00D8 DC00 0041", "FEFF 00D8 0041", Invalid},
      {kUtf32Le, kUtf32Le, "41000000 00D80000 00001100 3DF60100", "41000000 FDFF0000 3DF60100", Invalid},
      {kUtf32Be, kUtf32Be, "00000041 0000DC00", "00000041", Invalid},
  });
}

// Fed a byte at a time, a stream counts an invalid sequence with the byte that shows it, not a piece later.
TEST(Conversion, StreamSeesInvalidUtf8AtOnce) {
  constexpr size_t kNever = std::string_view::npos;
  const struct {
    std::string_view input;
    size_t shownBy;
  } cases[] = {
      {"61 62 FF 63", 2},
      {"61 80", 1},
      {"E2 41", 1},
      // An encoded high surrogate waits only while what follows may be the low one.
      {"EDA080 F09F9880", 3},
      {"EDA080 EDA080", 4},
      {"EDA080 41", 3},
      {"EDA0BD EDB880", kNever},
      {"E282", kNever},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ErrorPolicy policy;
    policy.rejectsInvalid = true;
    StreamConverter stream{kUtf8, kUtf8, policy, StreamConverter::Mode::Verify};
    const DataBuffer input = bytesOf(c.input);
    DataBuffer out;
    size_t shownBy = kNever;
    for (size_t at = 0; at < input.size() && shownBy == kNever; ++at) {
      stream.convert(input.view().subspan(at, 1), out);
      if (stream.invalidCount() != 0) shownBy = at;
    }
    EXPECT_EQ(shownBy, c.shownBy);
  }
}

TEST(Conversion, ParticularEntries) {
  check({
      {kLatin1, kUtf8, "80 81", "'€'", Invalid},
      {kUtf8, kLatin2, "C280 C281", "80 81"},
      {kUtf8, kLatin2, "'€'", "", Failed},
      {kIsoGreek, kUtf8, "80", "C280"},
      {kUtf8, kUsAscii, "C2A0", "20"},
      {kUtf8, kShiftJis, "C2A0 '¥纊'", "20 5C FA5C"},
      {kUtf8, kEucJp, "'¥ｱ'", "5C 8EB1"},
      // The NEC and IBM rows of code page 932 are read, but EUC-JP's readers know only JIS X 0208: they are
      // written only when asked for.
      {kEucJp, kUtf8, "ADA1 F9A1", "'①纊'"},
      {kUtf8, kEucJp, "'日①纊'", "C6FC", Failed},
      {kUtf8, kEucJp, "'①纊'", "ADA1 F9A1", Clean, {.writesEucJpExtensions = true}},
      // A C1 control is no character of a double-byte code page, but code page 932 has 0x80.
      {kUtf8, kEucKr, "'a' C285 'b'", "'ab'", Failed},
      {kUtf8, kKorean, "C280", "", Failed},
      {kUtf8, kShiftJis, "C280", "80"},
      // Code page 936 writes the euro as the single byte 0x80, as browsers write it for GBK, and GBK's pairs
      // alone, and neither 936's byte 0xFF (U+F8F5) nor its private cells, which only GB18030's readers read;
      // GB18030 writes the euro as its pair, which every reader of GB18030 reads, and U+F8F5 in four bytes,
      // and so does EUC-CN the euro. Both read 0x80 and A2 E3 as the euro.
      {kUtf8, kGbk, "'€'", "80"},
      {kUtf8, kGbk, "EFA3B5", "", Failed},
      {kUtf8, kGbk, "EE8080", "", Failed},
      {kUtf8, kEucCn, "'€' EFA3B5", "A2E3", Failed},
      {kUtf8, kGbk, "'😀'", "", Failed},
      {kUtf8, kGb18030, "'€'", "A2E3"},
      {kUtf8, kGb18030, "EFA3B5 '😀'", "8339FE30 9439FC36"},
      {kGbk, kUtf8, "80 A2E3", "'€€'"},
      {kGb18030, kUtf8, "80 A2E3", "'€€'"},
      {kUtf8, kShiftJis, "'é'", "", Failed},
      {kShiftJis, kUtf8, "F040 ED40", "EE8080 '纊'"},
      {kUtf8, kMacJapanese, "'™あ'", "FE 82A0"},
      {kUtf8, 20924, "'€Aœ'", "9F C1 B8"},
      {kUtf8, kIsoArabic, "D9A1 DBB1", "'11'"},
      {kMacArabic, kUtf8, "B1 41 B1B2B3 41 B481", "'1A321A 4'"},
  });
}

TEST(Conversion, ErrorActions) {
  const ErrorPolicy replace{Replace, kNone, "<lost it>"};
  check({
      {kUtf8, kAnsi, "'a一b'", "'ab'", Failed},
      {kUtf8, kAnsi, "'a一b'", "'ab'", Failed, {ErrorAction{5}}},
      {kUtf8, kAnsi, "'a😀b'", "'a??b'", Failed, {Replace, kNone, "?"}},
      {kAnsi, kOem, "41 81 80 E9", "'A<lost it><lost it>' 82", Failed, replace},
      {kAnsi, kUtf8, "41 81 42", "'A<lost it>B'", Invalid, replace},
      {kUtf8, kAnsi, "'一😀'", "'&#xE4B880;&#xF09F9880;'", Failed, {HexEscape}},
      {kUtf16Le, kAnsi, "4E2D", "'&#x4E2D;'", Failed, {HexEscape}},
      {kUtf8, kAnsi, "C3 41", "'&#xC3;A'", Invalid, {HexEscape}},
      {kAnsi, kUtf16Be, "81", "0026 0023 0078 0038 0031 003B", Invalid, {HexEscape}},
      {kShiftJis, kUtf8, "8220 41 82", "' A'", Invalid},
      // A byte that cannot end a pair is none of it: the blank after a lead byte is read on its own.
      {kShiftJis, kUtf8, "8220 41 82", "'&#x82; A&#x82;'", Invalid, {HexEscape}},
      {kShiftJis, kUtf8, "817F 42 81AD", "'&#x81;' 7F 'B&#x81AD;'", Invalid, {HexEscape}},
      // A code of three bytes that EUC-JP's table lacks is one character lost, not one and a pair.
      {kEucJp, kUtf8, "A4A2 8FB0A1 A4A2", "'あ&#x8FB0A1;あ'", Invalid, {HexEscape}},
      {kEucJp, kUtf8, "A4A2 8FB0A1 A4A2", "'ああ'", Invalid},
      {kEucJp, kUtf8, "8F41 A4A2", "'&#x8F;Aあ'", Invalid, {HexEscape}},
      {kBig5, kUtf8, "C37F 42", "'?' 7F 'B'", Invalid, {Replace, kNone, "?"}},
      {kEucJp, kUtf8, "A4A2 8FB0", "'あ&#x8FB0;'", Invalid, {HexEscape}},
      {kUtf8, kAnsi, "'aЖ'", "61 C6", Failed, {Alternate, 1251}},
      {kUtf8, kAnsi, "'aЖ'", "61", Failed, {Alternate}},
      {kUtf8, kAnsi, "'é😀' FF", "E9 '😀' FF", Failed, {PassThrough}},
      {kAnsi, kUtf16Le, "9D 41", "9D00 4100", Invalid, {Widen}},

      // No character is a way to smuggle bytes into the output.
      {kUtf8, kUtf16Le, "EEBFBD 01 'A'", "FDEF 0100 4100"},
      {kUtf8, kAnsi, "EEBFBD 02 'AB'", "02 'AB'", Failed},
  });
}

TEST(Conversion, SevenBitCharsets) {
  check({
      {kIso2022Jp, kShiftJis, "1B '$@' 3021 7C71 7C7B 7C6F 0A 41", "889F FA40 81CA 8145 0A 41"},
      {50222, kShiftJis, "1B '(I1' 1B '(J1' 0E 31 0F 31", "B1 31 B1 31"},
      {kIso2022Jp, kUtf8, "1B '$A' 41 82A0 1B '$B' 30", "'Aあ'", Invalid},
      {kUtf8, kIso2022Jp, "'あA亜'", "1B '$B' 2422 1B '(BA' 1B '$B' 3021 1B '(B'"},
      {kUtf8, kIso2022Jp, "'ⅰ'", "", Failed},
      {kUtf8, kIso2022Jp, "'ｶﾞｳﾞﾊﾟｱﾞｶ'", "1B '$B' 252C 2574 2551 2522 212B 252B 1B '(B'"},
      {kUtf8,
       kIso2022Jp,
       "'あ' EE8080 'あ'",
       "1B '$B' 2422 1B '(B?' 1B '$B' 2422 1B '(B'",
       Failed,
       {Replace, 0, "?"}},
      {kIso2022Kr, kEucKr, "1B '$)C' 0E 3021 0F 41", "B0A1 41"},
      // A blank or DEL in a double-byte run is no text; a control there, and DEL among ASCII, are.
      {kIso2022Jp,
       kUtf8,
       "1B '$B' 7F 7F 20 01 3021 1B '(B' 7F",
       "3F 3F 3F 01 '亜' 7F",
       Invalid,
       {Replace, 0, "?"}},
      {50222, kUtf8, "1B '(I' 31 7F 20", "'ｱ' 3F 3F", Invalid, {Replace, 0, "?"}},
      {kIso2022Kr, kUtf8, "1B '$)C' 0E 7F 20 3021 0F 20 7F", "'??가 ' 7F", Invalid, {Replace, 0, "?"}},
      // A shift out is text only where katakana follows it; an escape that is not the charset's own is lost
      // whole, also where it ends the text.
      {kIso2022Jp, kUtf8, "'a' 0E 31 0F 'b' 0E 0E 31 0F", "'aｱbｱ'"},
      {kIso2022Jp, kUtf8, "'ab' 0E", "'ab?'", Invalid, {Replace, 0, "?"}},
      {kIso2022Jp, kUtf8, "'a' 0E 0F 'b' 0E 0E", "'a?' 0F 'b?'", Invalid, {Replace, 0, "?"}},
      {kIso2022Kr, kUtf8, "1B '$)C' 'a' 1B '$)Ab' 1B '$)'", "'a?b?'", Invalid, {Replace, 0, "?"}},
      {kUtf8, kIso2022Kr, "'가A갂가'", "1B '$)C' 0E 3021 0F 41 0E 3021 0F", Failed},

      // HZ: a tilde doubled, line continuations, and GB2312 pairs between the shifts, also cut into pieces.
      {kHz, kUtf8, "'a~~b~{VPND~}~' 0D0A 'c~' 0A 'd~{!~'", "'a~b中文cd〓'"},
      {kUtf8, kHz, "'~中' 0D0A '文'", "'~~~{VP~}' 0D0A '~{ND~}'"},
      {kUtf8, kHz, "'中a碁文'", "'~{VP~}a~{ND~}'", Failed},
      {kHz, kUtf8, "'~xy' D6D0 '~{VP)!'", "'xy中'", Invalid},
      // GB mode is read in pairs whatever the bytes, and a pair that GB2312 lacks loses its first byte only.
      {kHz, kUtf8, "'~{VP' 0A 'VP'", "'中中'", Invalid},
      {kHz, kUtf8, "'~{VP' 0A 'VP N~}'", "'中?中?牺?'", Invalid, {Replace, 0, "?"}},
      {kHz, kUtf8, "'~{VP~}~'", "'中?'", Invalid, {Replace, 0, "?"}},

      {kGsm, kUtf8, "00 02 11 1B65 1B0A", "'@$_€' 0C"},
      {kGsm, kUtf8, "1B41 80 41 1B", "'A'", Invalid},
      {kUtf8, kGsm, "'éâ€{Δ'", "05 'a' 1B65 1B28 10"},
      {kUtf8, kGsm, "'a`一' 1B", "'a'", Failed},

      {kUtf8, kUtf7, "'A+B £1~😀'", "'A+-B +AKM-1+AH7YPd4A-'"},
      {kUtf7, kUtf8, "'+-+2D3eAA.+AKM'", "'+😀.£'"},
      {kUtf7, kUtf8, "'a++'", "'a'", Invalid},
      {kUtf7, kUtf8, "'+AKN-'", "'£'", Invalid},
      // A NUL, a run that ends inside a unit and a shift alone at the end stand for no character.
      {kUtf7, kUtf8, "'a' 00 'b+AKN-c+'", "'a?b£?c?'", Invalid, {Replace, 0, "?"}},
  });
}

TEST(Conversion, CodePagesWithoutAConverterFail) {
  TestLog log;
  DataBuffer out;
  for (const auto& [from, to] :
       {std::pair{1, kUtf8}, {kUtf8, 3}, {kUtf8, 57002}, {20936, kUtf8}, {28600, kUtf8}}) {
    EXPECT_FALSE(EncodingConvert{}.EncConvert(from, to, asBytes("abc"), out, log));
  }
  EXPECT_TRUE(out.empty());

  EXPECT_TRUE(EncodingConvert{}.EncConvertFromCharset("Klingon", kAnsi, asBytes("é"), out, log));
  EXPECT_EQ(out.text(), "\xE9");
  EXPECT_TRUE(log.says("Unrecognized fromCharset"));
}

// The mark comes first, and a U+FEFF that begins the text is a character of it after the mark.
TEST(Conversion, WritesOneMark) {
  for (const auto& [to, input, output] : {std::tuple{kUtf16Be, "41", "FEFF 0041"},
                                          {kUtf8, "EFBBBF 41", "EFBBBF EFBBBF 41"},
                                          {kUtf16Le, "EFBBBF 41", "FFFE FFFE 4100"},
                                          {kUtf32Le, "41", "FFFE0000 41000000"},
                                          {kNone, "41", "EFBBBF 41"}}) {
    TestLog log;
    DataBuffer out;
    EncodingConvert{}.EncConvertWithBom(kUtf8, to, bytesOf(input), out, log);
    EXPECT_EQ(toHex(out), toHex(bytesOf(output)));
  }
}

TEST(CharsetNaming, KnowsEveryName) {
  int convertible = 0;
  for (const CharsetNames& names : kCharsetNames) {
    for (std::string_view rest = names.accepted; !rest.empty();) {
      const std::string_view name = getBefore(rest, ",");
      EXPECT_EQ(CharsetNaming::charsetToCodePage(toUpperAscii(name)), names.codePage) << name;
      rest.remove_prefix(std::min(name.size() + 1, rest.size()));
    }
    convertible += isConvertible(names.codePage);
  }
  EXPECT_EQ(convertible, 104 + 14);

  for (const auto& [name, number] : {std::pair{" UTF_8 ", kUtf8},
                                     {"'ISO-8859-1'", kLatin1},
                                     {"no-bom-utf-16", kUtf16Le},
                                     {"", kAnsi},
                                     {"x", kAnsi},
                                     {"l1", kLatin1},
                                     {"L2", 28592},
                                     {"us", 20127},
                                     {"u8", kAnsi},
                                     {"HZ", 52936},
                                     {"l6", 0},
                                     {" R8 ", 0},
                                     {"de", 0},
                                     {"hexadecimal", 3},
                                     {"hex-lower-case", 25},
                                     {"gb18030", kGb18030},
                                     {"gb18030-2000", kGb18030},
                                     {"gbk", kGbk},
                                     {"big5_tw", kBig5},
                                     {"eucgb2312_cn", kGbk},
                                     {"iso-8859-8-visual", 0}}) {
    EXPECT_EQ(CharsetNaming::charsetToCodePage(name), number) << name;
  }
  for (const auto& [number, name] :
       {std::pair{37, "ibm037"}, {5, "base64"}, {1201, "unicodefffe"}, {0, ""}, {709, ""}}) {
    EXPECT_EQ(CharsetNaming::codePageToCharset(number), name);
  }
}

TEST(CharsetNaming, ReadsSpecifications) {
  using enum _qvCharset::Bom;
  for (const auto& [specification, isKnown, number, bom] : {std::tuple{"bom:utf-8", true, kUtf8, Write},
                                                            {"no-bom:utf-16", true, kUtf16Le, Omit},
                                                            {"BOM:utf-8", false, kNone, Unspecified},
                                                            {"bom:", true, kAnsi, Write},
                                                            {"OEM", true, kOem, Unspecified},
                                                            {"default", true, kNone, Unspecified},
                                                            {"\"default\"", true, kNone, Unspecified},
                                                            {" 'oem' ", true, kOem, Unspecified},
                                                            {"Default", true, kNone, Unspecified},
                                                            {"X-USER-DEFINED", true, kNone, Unspecified}}) {
    _qvCharset charset;
    EXPECT_EQ(charset.setByName(specification), isKnown) << specification;
    EXPECT_EQ(charset.getCodePage(), number) << specification;
    EXPECT_EQ(charset.bomPreference(), bom) << specification;
  }
}

TEST(ImapUtf7, FollowsRfc3501) {
  for (const auto& [name, encoded] : {std::pair{"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
                                      {"é&é !", "&AOk-&-&AOk- !"},
                                      {"a\r\n\tb", "a&AA0ACgAJ-b"}}) {
    EXPECT_EQ(encodeImapUtf7(name), encoded);
    std::string decoded;
    EXPECT_TRUE(decodeImapUtf7(encoded, decoded));
    EXPECT_EQ(decoded, name);
  }

  std::string decoded;
  EXPECT_FALSE(decodeImapUtf7("R&D", decoded));
}

TEST(CaseMapping, MapsTheBasicPlane) {
  EXPECT_EQ(CaseMapping::toUpper("aÿß÷ıςĺӂｚ𐐨\xFF"), "AŸß÷IΣĹӁＺ𐐨\xFF");
  EXPECT_EQ(CaseMapping::toLower("AŸ×İΣĹĺӁＺ"), "aÿ×iσĺĺӂｚ");
}

TEST(UnicodeInfo, SuggestsACharsetThatHoldsTheText) {
  for (const auto& [text, preferred, expected] :
       {std::tuple{"plain", "", kNone},
        {"é", "", kLatin1},
        // ISO-8859-1 lacks the characters that windows-1252 has at 0x80-0x9F.
        {"é™", "", kUtf8},
        {"é€", "iso-8859-1", kUtf8},
        {"éő", "", kLatin2},
        {"ãő", "", kUtf8},
        {"Да", "", kIsoCyrillic},
        {"Да😀", "", kUtf8},
        {"Даα", "", kUtf8},
        {"あ漢。", "", kShiftJis},
        {"あé", "", kUtf8},
        {"한", "", kKorean},
        {"汉", "", kGbk},
        {"ก", "", kThai},
        {"क", "", kUtf8},
        {"Да", "koi8-r", 20866},
        {"Да", "iso-8859-1", kIsoCyrillic},
        {"é", "default", kLatin1}}) {
    TestLog log;
    EXPECT_EQ(UnicodeInfo::SuggestCharset(text, preferred, log).getCodePage(), expected) << text;
  }

  const UnicodeInfo info{"aŽžğ😀ệ"};
  EXPECT_EQ(info.getCount(Script::Baltic), 2u);
  EXPECT_EQ(info.getCount(Script::Turkish), 1u);
  EXPECT_EQ(info.getCount(Script::Unknown), 2u);
  EXPECT_EQ(info.getCount(Script::Vietnamese), 1u);
}

// The verdicts on look-alikes are shared by every conversion to a code page: threads that find them at once
// write what one thread alone writes.
TEST(Conversion, LookAlikeVerdictsAreSharedAcrossThreads) {
  std::string text;
  for (char32_t c = 0xAC00; c < 0xAC00 + 3000; ++c) appendUtf8CodePoint(text, c);
  text += "\xC2\xA0 x \xD9\xA1";
  const auto convert = [&] {
    TestLog log;
    DataBuffer out;
    EncodingConvert{ErrorPolicy{.writesLookAlikes = false}}.EncConvertText(kKorean, text, out, log);
    return toHex(out);
  };
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (std::string& result : results) threads.emplace_back([&] { result = convert(); });
  for (std::thread& thread : threads) thread.join();
  const std::string alone = convert();
  for (const std::string& result : results) EXPECT_EQ(result, alone);
  // The no-break space and the Arabic-Indic digit are lacked, the blank and the x written.
  EXPECT_TRUE(alone.ends_with("207820")) << alone.substr(alone.size() - 12);
}

}  // namespace
}  // namespace quorvan::test
