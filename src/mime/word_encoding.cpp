#include "mime/word_encoding.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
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

}  // namespace

std::optional<std::string> convertWithoutLoss(std::string_view text, int codePage) {
  LogNull quiet;
  DataBuffer bytes;
  if (!EncodingConvert{}.EncConvert(kUtf8, codePage, asBytes(text), bytes, quiet)) return std::nullopt;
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
