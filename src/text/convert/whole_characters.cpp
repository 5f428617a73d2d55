#include "text/convert/whole_characters.h"

#include <algorithm>
#include <bit>

#include "text/convert/stream_converter.h"

namespace quorvan {
namespace {

constexpr size_t maxCutBytes = 3;

size_t cutOfSequence(ByteView bytes) {
  for (size_t present = 1; present <= std::min(maxCutBytes, bytes.size()); ++present) {
    // One leading 1 marks a continuation byte; more give the length of the sequence.
    const size_t length = std::countl_one(bytes[bytes.size() - present]);
    if (length != 1) return length > present && length <= 4 ? present : 0;
  }
  return 0;
}

// An encoded high surrogate at the end waits for the low one that would make a pair of it, which the
// decoder reads as one character.
size_t cutOfUtf8(ByteView bytes) {
  const size_t cut = cutOfSequence(bytes);
  const size_t whole = bytes.size() - cut;
  constexpr size_t encodedLength = 3;
  const bool endsInHighSurrogate = whole >= encodedLength && bytes[whole - 3] == 0xED &&
                                   (bytes[whole - 2] & 0xF0) == 0xA0 && (bytes[whole - 1] & 0xC0) == 0x80;
  return endsInHighSurrogate ? cut + encodedLength : cut;
}

size_t cutOfUtf16(ByteView bytes, bool bigEndian) {
  const size_t odd = bytes.size() % 2;
  if (bytes.size() < 2) return odd;

  const uint8_t highByte = bytes[bytes.size() - odd - (bigEndian ? 2 : 1)];
  const bool endsInHighSurrogate = (highByte & 0xFC) == 0xD8;
  return odd + (endsInHighSurrogate ? 2 : 0);
}

// The decoder knows: it complains only once it is told that no more will come.
bool endsInsideCharacter(ByteView bytes, int codePage) {
  StreamConverter decoder{codePage, codepage::kUtf8, {}, StreamConverter::Mode::Verify};
  DataBuffer ignored;
  decoder.convert(bytes, ignored);
  if (decoder.hadInvalidInput()) return false;

  decoder.finish(ignored);
  return decoder.hadInvalidInput();
}

size_t cutOfOther(ByteView bytes, int codePage) {
  for (size_t cut = 0; cut <= std::min(maxCutBytes, bytes.size()); ++cut) {
    if (!endsInsideCharacter(bytes.first(bytes.size() - cut), codePage)) return cut;
  }
  return 0;
}

}  // namespace

size_t sizeOfWholeCharacters(ByteView bytes, int codePage) {
  if (codePage == codepage::kAnsi) return bytes.size();
  if (codePage == codepage::kUtf8) return bytes.size() - cutOfUtf8(bytes);
  if (codepage::isUtf16(codePage)) return bytes.size() - cutOfUtf16(bytes, codePage == codepage::kUtf16Be);
  if (codepage::isUtf32(codePage)) return bytes.size() - bytes.size() % 4;
  return bytes.size() - cutOfOther(bytes, codePage);
}

}  // namespace quorvan
