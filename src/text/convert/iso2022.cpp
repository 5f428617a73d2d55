/*
 * Runs the decoding loop shared by charsets that switch modes: `decode` hands the remaining bytes
 * to the subclass's `step` until all are used or more are needed, and the other `Decoder`
 * functions are parts from which such steps are built.
 */
#include "text/convert/iso2022.h"

namespace quorvan::iso2022 {

void appendPair(uint16_t eucCode, DataBuffer& out) {
  // Flipping clears the top bit only because an EUC code has it set in both bytes: 0xB0A1 becomes
  // 0x30 0x21.
  out.appendChar((eucCode >> 8) ^ kTopBit);
  out.appendChar((eucCode & 0xFF) ^ kTopBit);
}

size_t Decoder::decode(ByteView bytes, bool, CharSink& sink) {
  size_t position = 0;
  while (position < bytes.size()) {
    const size_t used = step(bytes.subspan(position), sink);
    if (used == kIncomplete) break;
    position += used;
  }
  return position;
}

size_t Decoder::stepPair(const CodePageTable& euc, ByteView rest, CharSink& sink) {
  if (rest.size() < 2) return kIncomplete;
  // Only the first byte is rejected, so that a control or escape after it is still read as one.
  if (!isGraphic(rest[1])) return putOrReject(0, rest.first(1), sink);
  return putOrReject(euc.decodePair(rest[0] | kTopBit, rest[1] | kTopBit), rest.first(2), sink);
}

size_t Decoder::stepEightBit(const CodePageTable& sister, ByteView rest, CharSink& sink) {
  if (!sink.readsInvalid()) return putOrReject(0, rest.first(1), sink);
  sink.markInvalid(rest.first(1));
  if (const char16_t single = sister.decodeSingle(rest[0])) return putOrReject(single, rest.first(1), sink);
  if (rest.size() < 2) return kIncomplete;

  const char16_t character = sister.decodePair(rest[0], rest[1]);
  return putOrReject(character, rest.first(character != 0 ? 2 : 1), sink);
}

size_t Decoder::putOrReject(char32_t character, ByteView bytes, CharSink& sink) {
  character != 0 ? sink.put(character) : sink.reject(bytes);
  return bytes.size();
}

size_t Decoder::rejectEscape(ByteView rest, CharSink& sink) {
  constexpr size_t kMaxIntermediates = 3;
  size_t length = 1;
  while (length < rest.size() && length <= kMaxIntermediates && rest[length] >= ' ' && rest[length] < '0')
    ++length;
  if (length == rest.size()) return kIncomplete;
  const bool isFinal = rest[length] >= '0' && rest[length] < 0x7F;
  // ESC "$(D" goes as four bytes; before a line end, ESC goes alone.
  return putOrReject(0, rest.first(length + (isFinal ? 1 : 0)), sink);
}

}  // namespace quorvan::iso2022
