#include "mime/word_encoding.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/hex_escape.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

using namespace codepage;

constexpr int kKoi8R = 20866;
constexpr int kKoi8U = 21866;

// Text in these has too little ASCII to gain from Q.
bool prefersBase64(int codePage) {
  constexpr int kListed[] = {kShiftJis, kGbk,       kKorean,        kBig5,  kThai,  kJohab,  kUtf16Le,
                             kUtf16Be,  kIsoArabic, kWindowsArabic, kKoi8R, kKoi8U, kUsAscii};
  constexpr int kFirstMultiByte = 50001;
  return (codePage >= kFirstMultiByte && codePage < kUtf7) ||
         std::ranges::find(kListed, codePage) != std::end(kListed);
}

constexpr size_t kLongestWord = 75;
constexpr size_t kWordFrame = 12;  // "=?utf-8?Q?" and "?="
constexpr size_t kLeastWord = kWordFrame + 8;

bool keptInQ(char c, bool inPhrase) {
  if (isAlnum(c)) return true;
  return inPhrase ? containsChar("!*+-/", c) : c > ' ' && c <= '~' && !containsChar("=?_", c);
}

void appendQ(std::string& out, std::string_view bytes, bool inPhrase) {
  for (const char c : bytes) {
    if (c == ' ') {
      out += '_';
    } else if (keptInQ(c, inPhrase)) {
      out += c;
    } else {
      appendHexEscape(out, '=', static_cast<uint8_t>(c));
    }
  }
}

size_t qLength(std::string_view bytes, bool inPhrase) {
  size_t length = 0;
  for (const char c : bytes) length += c == ' ' || keptInQ(c, inPhrase) ? 1 : 3;
  return length;
}

size_t charLength(std::string_view text, size_t at) {
  size_t end = at + 1;
  while (end < text.size() && isUtf8Continuation(text[end])) ++end;
  return end - at;
}

}  // namespace

std::string encodeFoldedWords(std::string_view utf8, size_t firstRoom, WordEncoding::Form form,
                              bool inPhrase) {
  const bool isQ = form == WordEncoding::Form::Q;
  std::string out;
  size_t limit = firstRoom >= kLeastWord ? std::min(firstRoom, kLongestWord) : kLongestWord;
  for (size_t at = 0; at < utf8.size(); limit = kLongestWord) {
    // Whole characters, so that each word can be decoded alone.
    size_t end = at;
    size_t qText = 0;
    while (end < utf8.size()) {
      const size_t next = end + charLength(utf8, end);
      const size_t text =
          isQ ? qText + qLength(utf8.substr(end, next - end), inPhrase) : (next - at + 2) / 3 * 4;
      if (kWordFrame + text > limit && end > at) break;
      qText = text;
      end = next;
    }
    if (!out.empty()) out += "\r\n ";
    const std::string_view piece = utf8.substr(at, end - at);
    out += isQ ? "=?utf-8?Q?" : "=?utf-8?B?";
    if (isQ) {
      appendQ(out, piece, inPhrase);
    } else {
      out += ContentCoding::encodeBase64(asBytes(piece));
    }
    out += "?=";
    at = end;
  }
  return out;
}

std::optional<std::string> convertWithoutLoss(std::string_view text, int codePage) {
  LogNull quiet;
  DataBuffer bytes;
  if (!EncodingConvert{}.EncConvertText(codePage, text, bytes, quiet) ||
      !readsBackAs(bytes.view(), codePage, text))
    return std::nullopt;
  return std::string{asText(bytes)};
}

WordEncoding WordEncoding::choose(std::string_view text, int codePage) {
  if (codePage == kUtf8 || codePage == kUtf7 || codePage == kNone) {
    return {kUtf8, is7bit(text) ? Form::Q : Form::B};
  }

  const Form form = prefersBase64(codePage) ? Form::B : Form::Q;
  if (isWide(codePage) || !isConvertible(codePage)) return {kUtf8, form};
  if (convertWithoutLoss(text, codePage)) return {codePage, form};

  const bool isWestern = codePage == kLatin1 || codePage == kAnsi;
  return {isWestern && convertWithoutLoss(text, kLatin2) ? kLatin2 : kUtf8, form};
}

}  // namespace quorvan
