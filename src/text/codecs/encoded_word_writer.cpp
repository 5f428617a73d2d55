// Writing the encoded words of RFC 2047.
#include <algorithm>
#include <vector>

#include "core/log_base.h"
#include "core/split.h"
#include "core/utf8.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/hex_escape.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

constexpr std::string_view kDefaultCharset = "utf-8";
constexpr size_t kLongestUnfolded = 60;
// An encoded word is at most 75 characters, its frame and charset name included (RFC 2047, section 2).
constexpr size_t kLongestWord = 75;

// Text in these has too little ASCII to gain from Q. A label chosen by the bytes (ms932, cp950) goes as the
// name it stands for would.
constexpr std::string_view kBase64Charsets[] = {
    "shift_jis",    "shift-jis",  "Windows-31J",  "iso-2022-jp", "euc-jp",  "euc-kr",      "iso-2022-kr",
    "gb2312",       "gbk",        "hz-gb-2312",   "euc-cn",      "cp-936",  "euc-tw",      "big5",
    "cp-950",       "cp950",      "cp-932",       "ms932",       "tis-620", "windows-874", "iso-8859-9",
    "windows-1254", "iso-8859-6", "windows-1256", "cp-1256",
};

// How much text one word of a folded value takes.
struct WordSize {
  size_t limit;
  size_t perSupplementary;
};

constexpr WordSize kBWordSize{.limit = 18, .perSupplementary = 1};
constexpr WordSize kQWordSize{.limit = 50, .perSupplementary = 2};

std::string frameWord(std::string_view charset, char form, std::string_view text) {
  if (text.empty()) return {};
  return "=?" + std::string{ContentCoding::wordLabel(charset)} + '?' + form + '?' + std::string{text} + "?=";
}

// Seven bits, and no line break other than a fold.
bool isSafeInHeader(std::string_view value) {
  for (size_t at = value.find_first_of(lineBreakChars); at != std::string_view::npos;
       at = value.find_first_of(lineBreakChars, at + 2)) {
    if (!value.substr(at).starts_with("\r\n ") && !value.substr(at).starts_with("\r\n\t")) return false;
  }
  return is7bit(value);
}

bool isAlreadyEncoded(std::string_view value) {
  constexpr size_t kSearchedLength = 100;
  const std::string_view head = value.substr(0, kSearchedLength);
  return (containsSubstringNoCase(head, "?Q?") || containsSubstringNoCase(head, "?B?")) &&
         isSafeInHeader(value);
}

bool needsNoBWord(std::string_view value, int codePage) {
  if (codepage::isIso2022(codePage)) return isSafeInHeader(value) && !containsAnyOf(value, "\x1B[$");
  // HZ's seven-bit bytes are ASCII's only where they hold no tilde.
  if (codePage == codepage::kHz) return isSafeInHeader(value) && !containsChar(value, '~');
  return is7bit(value) && !containsAnyOf(value, lineBreakChars);
}

// Cuts between characters, so that each piece can be decoded alone and `encodeWord` makes a word of it that
// is no longer than an encoded word may be: a piece takes at most `size` characters, and fewer where the
// charset's bytes of them encode longer (escaped octets, several bytes to a character). A piece is never
// less than one character. Text that is not valid stays whole. The bytes are the caller's text, so a U+FEFF
// at the start of it or of a piece is a character, not a mark.
template <class EncodeWord>
std::vector<DataBuffer> cutIntoWords(ByteView bytes, int codePage, WordSize size, EncodeWord encodeWord) {
  constexpr size_t kUnit = sizeof(char32_t);
  LogNull quiet;
  EncodingConvert converter;
  DataBuffer wide;
  if (!converter.EncConvertText(codePage, codepage::kUtf32Le, bytes, wide, quiet) ||
      converter.hadInvalidInput()) {
    return {DataBuffer{bytes}};
  }

  const auto pieceOf = [&](size_t start, size_t end) {
    DataBuffer piece;
    converter.EncConvertText(codepage::kUtf32Le, codePage, wide.view().subspan(start, end - start), piece,
                             quiet);
    return piece;
  };
  std::vector<DataBuffer> pieces;
  for (size_t start = 0, end = 0; start + kUnit <= wide.size(); start = end) {
    for (size_t used = 0; end + kUnit <= wide.size(); end += kUnit) {
      used += isSupplementary(loadLe32(&wide[end])) ? size.perSupplementary : 1;
      if (used > size.limit) break;
    }
    DataBuffer piece = pieceOf(start, end);
    if (end - start > kUnit && encodeWord(piece.view()).size() > kLongestWord) {
      // The longest run of characters from `start` whose word fits, by halves: at least one character.
      size_t fits = start + kUnit;
      size_t over = end;
      while (over - fits > kUnit) {
        const size_t mid = fits + (over - fits) / kUnit / 2 * kUnit;
        if (encodeWord(pieceOf(start, mid).view()).size() <= kLongestWord) {
          fits = mid;
        } else {
          over = mid;
        }
      }
      end = fits;
      piece = pieceOf(start, end);
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

template <class EncodeWord>
std::string encodeFolded(ByteView bytes, bool fold, int codePage, WordSize size, EncodeWord encodeWord) {
  if (consistsOf(asText(bytes), isBlank)) return std::string{asText(bytes)};
  if (!fold) return encodeWord(bytes);
  if (bytes.size() <= kLongestUnfolded) {
    std::string word = encodeWord(bytes);
    if (word.size() <= kLongestWord) return word;
  }

  std::vector<std::string> words;
  for (const DataBuffer& piece : cutIntoWords(bytes, codePage, size, encodeWord)) {
    if (!piece.empty()) words.push_back(encodeWord(piece));
  }
  return join(words, "\r\n ");
}

void defaultToUtf8(int& codePage, std::string_view& charset) {
  if (codePage != codepage::kNone && !charset.empty()) return;
  codePage = codepage::kUtf8;
  charset = kDefaultCharset;
}

}  // namespace

std::string ContentCoding::encodeQ(ByteView bytes, Commas commas) {
  const std::string_view reserved = commas == Commas::Escape ? "=?_," : "=?_";
  std::string text;
  for (const char c : asText(bytes)) {
    if (c == ' ') {
      text += '_';
    } else if (c >= '!' && c <= '~' && !containsChar(reserved, c)) {
      text += c;
    } else {
      appendHexEscape(text, '=', c);
    }
  }
  return text;
}

std::string_view ContentCoding::wordLabel(std::string_view charset) {
  return charset.empty() ? kDefaultCharset : charset;
}

std::string ContentCoding::encodeQEncodedWord(ByteView bytes, std::string_view charset, Commas commas) {
  return frameWord(charset, 'Q', encodeQ(bytes, commas));
}

std::string ContentCoding::encodeBEncodedWord(ByteView bytes, std::string_view charset) {
  return frameWord(charset, 'B', encodeBase64(bytes));
}

std::string ContentCoding::encodeEncodedWord(ByteView bytes, std::string_view charset, Commas commas) {
  if (isAlreadyEncoded(asText(bytes))) return std::string{asText(bytes)};

  const auto isThisCharset = [&](std::string_view name) { return equalsIgnoreCase(name, charset); };
  return std::ranges::any_of(kBase64Charsets, isThisCharset) ? encodeBEncodedWord(bytes, charset)
                                                             : encodeQEncodedWord(bytes, charset, commas);
}

std::string ContentCoding::encodeQEncodedWordFolded(ByteView bytes, bool fold, int codePage,
                                                    std::string_view charset, Commas commas) {
  defaultToUtf8(codePage, charset);
  return encodeFolded(bytes, fold, codePage, kQWordSize,
                      [&](ByteView piece) { return encodeQEncodedWord(piece, charset, commas); });
}

std::string ContentCoding::encodeBEncodedWordFolded(ByteView bytes, bool fold, int codePage,
                                                    std::string_view charset) {
  defaultToUtf8(codePage, charset);
  if (needsNoBWord(asText(bytes), codePage)) return std::string{asText(bytes)};
  return encodeFolded(bytes, fold, codePage, kBWordSize,
                      [&](ByteView piece) { return encodeBEncodedWord(piece, charset); });
}

}  // namespace quorvan
