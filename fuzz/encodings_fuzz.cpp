// Reads the input as text in one encoding, and checks that as bytes it survives that encoding. Base64 and
// hex, which have vector paths, must give on each the same as on the plain code.
#include <cstdlib>
#include <string>

#include "core/ascii.h"
#include "core/byte_reader.h"
#include "core/hex.h"
#include "core/log_base.h"
#include "text/codecs/base64_paths.h"
#include "text/codecs/cls_encode.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/punycode.h"
#include "text/codecs/uu.h"
#include "text/convert/code_page.h"

using namespace quorvan;

namespace {

// Checks the text encodings by comparing independent ways to the same answer: vector code against
// plain code, and decoding against encoding. The path comparison and the exact Base64 checks run
// on every input. The first byte then picks either an encoding for a round trip or, if its code
// stands for none, the readers of other forms. The round trip is made only for encodings that this
// function lets through.
bool keepsEveryByte(Encoding encoding) {
  using enum Encoding;
  return encoding != Ansi && encoding != Decimal && encoding != QWord && encoding != BWord &&
         encoding != UrlRfc1738;
}

void readOtherForms(std::string_view text, LogBase& log) {
  Uu::extractUuBlocks(text);
  ContentCoding::decodeStarEncoded(text, "shift_jis", log);
  ContentCoding::decodeQuotedPrintable(text, ContentCoding::NumericReferences::Rewrite);
  ContentCoding::encodeQEncodedWordFolded(asBytes(text), true, codepage::kIso2022Jp, "iso-2022-jp");
  // Text that is not valid Punycode is encoded as it stands, so the encoder runs either way.
  _qvPunyCode::punyEncode(_qvPunyCode::punyDecode(text).value_or(std::string{text}));
}

void comparePaths(ByteView input) {
  const std::string_view text = asText(input);
  for (const VectorPath path : {VectorPath::Avx2}) {
    // A path that this processor cannot run is skipped, and then nothing is compared.
    if (!canRun(path)) continue;
    for (const bool urlSafe : {false, true}) {
      DataBuffer plain, vector;
      decodeBase64On(VectorPath::Plain, text, urlSafe, plain);
      decodeBase64On(path, text, urlSafe, vector);
      if (plain != vector) std::abort();
      if (encodeBase64On(VectorPath::Plain, input, urlSafe) != encodeBase64On(path, input, urlSafe))
        std::abort();
    }

    DataBuffer plain, vector;
    const bool plainRead = hexDecodeToDb(text, plain, VectorPath::Plain);
    // The outputs are compared even when both paths refuse the text, so they must also agree on
    // what they wrote before they stopped.
    if (hexDecodeToDb(text, vector, path) != plainRead || plain != vector) std::abort();
    std::string plainDigits, vectorDigits;
    appendHex(plainDigits, input, HexCase::Lower, VectorPath::Plain);
    appendHex(vectorDigits, input, HexCase::Lower, path);
    if (plainDigits != vectorDigits) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in{{data, size}};
  // The code is from 0 to 31, and one without an encoding leaves this empty.
  const auto encoding = encodingFromCode(in.u8() % 32);
  const ByteView input = in.rest();
  comparePaths(input);

  // The exact reader gives back what the encoder wrote, and what it takes, the encoder writes again.
  const auto exact = ContentCoding::decodeBase64Exact(ContentCoding::encodeBase64(input));
  if (!exact || *exact != DataBuffer{input}) std::abort();
  if (const auto read = ContentCoding::decodeBase64Exact(asText(input))) {
    std::string symbols{asText(input)};
    // Whitespace is taken out first because the encoder is expected to write none: if "QUJD\n" is
    // accepted as "ABC", it is written again as "QUJD".
    std::erase_if(symbols, isWhitespace);
    if (ContentCoding::encodeBase64(read->view()) != symbols) std::abort();
  }
  LogNull log;
  if (!encoding) {
    readOtherForms(asText(input), log);
    return 0;
  }

  _clsEncode coder{*encoding};
  // Arbitrary text is decoded first, mostly invalid, and the same coder then does the round trip.
  coder.decode(asText(input), log);
  if (input.empty() || !keepsEveryByte(*encoding)) return 0;
  if (coder.decode(coder.encode(input), log) != DataBuffer{input}) std::abort();
  return 0;
}
