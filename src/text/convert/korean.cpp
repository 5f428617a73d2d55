// ISO-2022-KR (RFC 1557).
#include "text/convert/code_page.h"
#include "text/convert/iso2022.h"

namespace quorvan {
namespace {

using namespace iso2022;

// The encoder writes this once, ahead of all its other output. The decoder accepts it wherever a
// step begins.
constexpr std::string_view kDesignation = "\x1B$)C";

// The order of the tests in `step` matters: escapes and bytes with the top bit set are handled
// before the shift state is looked at, so they take the same path in both states.
class KoreanDecoder final : public Decoder {
public:
  std::unique_ptr<CharDecoder> clone() const override { return std::make_unique<KoreanDecoder>(*this); }

private:
  size_t step(ByteView rest, CharSink& sink) override {
    const uint8_t byte = rest[0];
    if (byte == kEscape) return stepEscape(rest, sink);
    if (byte >= kTopBit) return stepEightBit(m_table, rest, sink);
    if (m_shiftedOut && isGraphic(byte)) return stepPair(m_table, rest, sink);
    // A blank or DEL is no part of a pair.
    if (m_shiftedOut && (byte == ' ' || byte == 0x7F)) return putOrReject(0, rest.first(1), sink);

    // A shift gives no output, and a repeated one changes nothing. Other controls pass through and
    // leave the shift as it is.
    if (byte == kShiftOut || byte == kShiftIn) {
      m_shiftedOut = byte == kShiftOut;
    } else {
      sink.put(byte);
    }
    return 1;
  }

  size_t stepEscape(ByteView rest, CharSink& sink) {
    if (asText(rest).starts_with(kDesignation)) {
      // A designation also ends a run of pairs, so the next graphic byte is read as ASCII.
      m_shiftedOut = false;
      return kDesignation.size();
    }
    return rejectEscape(rest, sink);
  }

  const CodePageTable& m_table = *CodePageTable::find(codepage::kKorean);
  bool m_shiftedOut = false;
};

class KoreanEncoder final : public CharEncoder {
  size_t encode(std::u32string_view batch, DataBuffer& out) override {
    // The first call writes this even if the batch is empty or its first character is refused.
    if (!std::exchange(m_designated, true)) out.append(asBytes(kDesignation));

    size_t count = 0;
    while (count < batch.size() && write(batch[count], out)) ++count;
    return count;
  }

  void unshift(DataBuffer& out) override {
    if (std::exchange(m_shiftedOut, false)) out.appendChar(kShiftIn);
  }

  bool write(char32_t character, DataBuffer& out) {
    const uint16_t code = m_table.encode(character);
    if (isEucPair(code)) {
      // Neighbouring pairs share one shift out.
      if (!std::exchange(m_shiftedOut, true)) out.appendChar(kShiftOut);
      appendPair(code, out);
      return true;
    }
    // Code 0 means that the table has no code, except for NUL itself. Testing before `unshift`
    // leaves the output and the shift state untouched by a refused character.
    if (code >= kTopBit || (code == 0 && character != 0)) return false;

    unshift(out);
    out.appendChar(code);
    return true;
  }

  const CodePageTable& m_table = *CodePageTable::find(codepage::kKorean);
  bool m_designated = false;
  bool m_shiftedOut = false;
};

}  // namespace

std::unique_ptr<CharDecoder> makeIso2022KrDecoder() {
  return std::make_unique<KoreanDecoder>();
}

std::unique_ptr<CharEncoder> makeIso2022KrEncoder() {
  return std::make_unique<KoreanEncoder>();
}

}  // namespace quorvan
