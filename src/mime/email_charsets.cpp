// The charsets of an e-mail part: reading and labelling the bytes that bodies and header words are held in.
#include "mime/email_charsets.h"

#include <algorithm>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "mime/signed_bytes.h"
#include "text/codecs/content_coding.h"
#include "text/convert/charset.h"
#include "text/convert/encoding_convert.h"
#include "text/convert/unicode_info.h"

namespace quorvan {

using namespace codepage;
using namespace signed_bytes;

// The log line is written here, once the caller has finished reading, and names the charset of the
// first body that failed.
bool wholeOrFail(const WholeText& whole) {
  if (whole.isWhole) return true;
  _qvCharset charset;
  charset.setByCodePage(whole.codePage);
  return whole.log.fail("A body to be rewritten is not all text in its charset.", "charset",
                        charset.getName());
}

// The text in the code page, without a mark (a U+FEFF that begins it is a character), unless the code page
// lacks one of its characters (or writes a look-alike).
std::optional<DataBuffer> convertedExactly(std::string_view utf8, int codePage, LogBase& log) {
  DataBuffer out;
  LogNull quiet{log};
  EncodingConvert converter;
  // A conversion can report success and still have put a similar character in place of one that
  // the code page lacks, so the result is also read back and compared with the input.
  if (!converter.EncConvertText(codePage, utf8, out, quiet) || converter.hadInvalidInput() ||
      !readsBackAs(out.view(), codePage, utf8)) {
    return std::nullopt;
  }
  return out;
}

// Only 0x80-0x9F is tested, since both charsets read other bytes alike. For kAnsi an undefined
// byte fails, for any other code page a defined one does: 0x93 passes as kAnsi and fails as
// Latin-1, 0x81 the reverse.
bool EmailCharsets::latinLabelReads(int codePage, ByteView bytes) {
  for (const uint8_t b : bytes) {
    if (b < 0x80 || b > 0x9F) continue;
    const bool undefined = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    if (undefined == (codePage == kAnsi)) return false;
  }
  return true;
}

// 0x93 alone gives kAnsi, 0x81 alone kLatin1, both together kNone. Bytes with nothing in
// 0x80-0x9F, empty input included, give kLatin1.
int EmailCharsets::labelOfLatinBytes(ByteView bytes) {
  bool holdsUndefined = false;
  bool holdsC1 = false;
  for (const uint8_t b : bytes) {
    if (b < 0x80 || b > 0x9F) continue;
    const bool undefined = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    holdsUndefined = holdsUndefined || undefined;
    holdsC1 = holdsC1 || !undefined;
  }
  if (holdsUndefined && holdsC1) return kNone;
  return holdsC1 ? kAnsi : kLatin1;
}

// UTF-8 is tried first, as its multi-byte sequences would also pass for Latin text: C3 A9 gives
// kUtf8, a lone E9 kLatin1.
int EmailCharsets::labelOfUnlabelledBytes(ByteView bytes) {
  if (conformsTo(kUtf8, bytes)) return kUtf8;
  const int label = labelOfLatinBytes(bytes);
  return label == kNone ? kUtf8 : label;
}

std::string EmailCharsets::textOfUnlabelledBytes(ByteView bytes) {
  if (std::optional<std::string> utf8 = utf8TextOf(bytes)) return std::move(*utf8);
  DataBuffer out;
  LogNull quiet;
  EncodingConvert{keepingEveryByte()}.EncConvert(kLatin1, kUtf8, bytes, out, quiet);
  return std::string{out.text()};
}

bool EmailCharsets::prefersQEncoding(int codePage) {
  constexpr int kBForms[] = {874, 932, 936, 949, 950, 1200, 1201, 1256, 1361, 20866, 21866, 28596};
  // The range ends below 65001, so UTF-8 takes the Q form.
  if (codePage >= 50001 && codePage <= 64999) return false;
  return std::ranges::find(kBForms, codePage) == std::end(kBForms);
}

// An empty charset gives an empty result here, where qEncodeWord falls back to utf-8. "Hi" in
// utf-8 becomes "=?utf-8?B?SGk=?=".
std::string EmailCharsets::bEncodeWord(ByteView data, std::string_view charset) {
  if (data.empty() || charset.empty()) return {};
  if (equalsIgnoreCase(charset, "utf-8") && data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB &&
      data[2] == 0xBF) {
    data = data.subspan(3);
    // Data that was only the byte order mark gives no word, rather than one with empty text.
    if (data.empty()) return {};
  }
  return "=?" + std::string{charset} + "?B?" + ContentCoding::encodeBase64(data) + "?=";
}

std::string EmailCharsets::qEncodeWord(ByteView data, std::string_view charset) {
  // The default is filled in before the mark is looked for, so data without a named charset loses
  // its mark too.
  if (charset.empty()) charset = "utf-8";
  if (equalsIgnoreCase(charset, "utf-8") && data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB &&
      data[2] == 0xBF)
    data = data.subspan(3);
  if (data.empty()) return {};
  return "=?" + std::string{charset} + "?Q?" + ContentCoding::encodeQ(data) + "?=";
}

}  // namespace quorvan
