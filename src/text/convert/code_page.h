// Inside the library a charset is a Windows code page number. These are the ones that code refers to.
#pragma once

#include <string_view>

namespace quorvan::codepage {

inline constexpr int kNone = 0;
inline constexpr int kEbcdic = 37;
inline constexpr int kOem = 437;
inline constexpr int kThai = 874;
inline constexpr int kShiftJis = 932;
inline constexpr int kGbk = 936;
// GBK's table with the codes of four bytes, which only this name writes.
inline constexpr int kGb18030 = 54936;
inline constexpr int kKorean = 949;
inline constexpr int kBig5 = 950;
inline constexpr int kUtf16Le = 1200;
inline constexpr int kUtf16Be = 1201;
inline constexpr int kAnsi = 1252;
inline constexpr int kWindowsArabic = 1256;
inline constexpr int kJohab = 1361;
inline constexpr int kMacJapanese = 10001;
inline constexpr int kMacArabic = 10004;
inline constexpr int kUtf32Le = 12000;
inline constexpr int kUtf32Be = 12001;
inline constexpr int kUsAscii = 20127;
inline constexpr int kLatin1 = 28591;
inline constexpr int kLatin2 = 28592;
inline constexpr int kIsoCyrillic = 28595;
inline constexpr int kIsoArabic = 28596;
inline constexpr int kIsoGreek = 28597;
inline constexpr int kIsoHebrew = 28598;
inline constexpr int kLatin9 = 28605;
inline constexpr int kIso2022Jp = 50220;
inline constexpr int kIso2022Kr = 50225;
inline constexpr int kEucJp = 51932;
inline constexpr int kEucCn = 51936;
inline constexpr int kEucKr = 51949;
inline constexpr int kHz = 52936;
inline constexpr int kGsm = 55000;
inline constexpr int kUtf7 = 65000;
inline constexpr int kUtf8 = 65001;

// The numbers below 100 are the binary-to-text encodings, so that one lookup serves both kinds of name.
constexpr bool isEncodingCode(int codePage) {
  return codePage > 0 && codePage < 100 && codePage != kEbcdic;
}

// UTF-32 and ISO-2022-JP go by several numbers. This is the usual one.
constexpr int usualNumber(int codePage) {
  switch (codePage) {
    case 50221:
    case 50222: return kIso2022Jp;
    case 65005: return kUtf32Le;
    case 65006: return kUtf32Be;
    default: return codePage;
  }
}

constexpr bool isUtf16(int codePage) {
  return codePage == kUtf16Le || codePage == kUtf16Be;
}

constexpr bool isUtf32(int codePage) {
  return usualNumber(codePage) == kUtf32Le || usualNumber(codePage) == kUtf32Be;
}

constexpr bool isWide(int codePage) {
  return isUtf16(codePage) || isUtf32(codePage);
}

// The same Unicode form in the other byte order; any other code page is itself.
constexpr int withOtherByteOrder(int codePage) {
  switch (usualNumber(codePage)) {
    case kUtf16Le: return kUtf16Be;
    case kUtf16Be: return kUtf16Le;
    case kUtf32Le: return kUtf32Be;
    case kUtf32Be: return kUtf32Le;
    default: return codePage;
  }
}

// The bytes of which every character takes a whole number.
constexpr size_t unitSize(int codePage) {
  if (isUtf32(codePage)) return 4;
  return isUtf16(codePage) ? 2 : 1;
}

constexpr bool isIso2022(int codePage) {
  return codePage >= kIso2022Jp && codePage <= kIso2022Kr;
}

// In these, what a seven-bit byte means depends on an earlier shift.
constexpr bool isStateful(int codePage) {
  return isIso2022(codePage) || codePage == kHz || codePage == kUtf7;
}

// Empty for a code page that has none.
constexpr std::string_view byteOrderMark(int codePage) {
  switch (usualNumber(codePage)) {
    case kUtf8: return "\xEF\xBB\xBF";
    case kUtf16Le: return "\xFF\xFE";
    case kUtf16Be: return "\xFE\xFF";
    case kUtf32Le: return {"\xFF\xFE\0\0", 4};
    case kUtf32Be: return {"\0\0\xFE\xFF", 4};
    default: return {};
  }
}

}  // namespace quorvan::codepage
