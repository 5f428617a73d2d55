// What ISO-2022-JP and ISO-2022-KR have in common. Each is an EUC code page with the top bits cleared, and
// control codes that say when bytes are to be taken in pairs.
#pragma once

#include "text/convert/char_codec.h"
#include "text/convert/code_page_table.h"

namespace quorvan::iso2022 {

inline constexpr uint8_t kShiftOut = 0x0E;
inline constexpr uint8_t kShiftIn = 0x0F;
inline constexpr uint8_t kEscape = 0x1B;
inline constexpr uint8_t kTopBit = 0x80;

constexpr bool isGraphic(uint8_t byte) {
  return byte > ' ' && byte < 0x7F;
}

// Whether a code is one of the 94 by 94 that the seven-bit form can express.
constexpr bool isEucPair(uint16_t code) {
  return isGraphic((code >> 8) ^ kTopBit) && isGraphic((code & 0xFF) ^ kTopBit);
}

void appendPair(uint16_t eucCode, DataBuffer& out);

// Decodes one character or control sequence at a time.
class Decoder : public CharDecoder {
protected:
  // The steps return the number of bytes they used, or this if they need more.
  static constexpr size_t kIncomplete = 0;

  virtual size_t step(ByteView rest, CharSink& sink) = 0;

  static size_t stepPair(const CodePageTable& euc, ByteView rest, CharSink& sink);

  // Eight-bit bytes are invalid, but are nearly always mislabelled text in the sister code page. A sink that
  // does not read such input has each byte rejected on its own.
  static size_t stepEightBit(const CodePageTable& sister, ByteView rest, CharSink& sink);

  static size_t putOrReject(char32_t character, ByteView bytes, CharSink& sink);

  // Rejects an escape that is none of the charset's own whole: the ESC with the blanks and marks after it up
  // to its final character (ISO 2022's intermediate and final bytes). A byte that can be no part of it ends
  // it, and is read again.
  static size_t rejectEscape(ByteView rest, CharSink& sink);

private:
  size_t decode(ByteView bytes, bool isLast, CharSink& sink) final;
};

}  // namespace quorvan::iso2022
