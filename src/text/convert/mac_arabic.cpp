// Mac Arabic has a second, right-to-left copy of the digits and of much punctuation. A run of those is stored
// in the order of display, so it is turned round and read as its ordinary twins.
#include <algorithm>
#include <vector>

#include "text/convert/char_codec.h"
#include "text/convert/code_page.h"

namespace quorvan {
namespace {

constexpr uint8_t kNoBreakSpace = 0x81;
constexpr uint8_t kRightToLeftSpace = 0xA0;

constexpr bool hasAsciiTwin(uint8_t byte) {
  constexpr uint8_t kPercentSign = 0xA5;
  constexpr uint8_t kComma = 0xAC;
  constexpr uint8_t kSemicolon = 0xBB;
  if (byte == kPercentSign || byte == kComma || byte == kSemicolon) return false;
  return (byte >= 0xA0 && byte <= 0xBE) || (byte >= 0xDB && byte <= 0xDF) || (byte >= 0xFB && byte <= 0xFD);
}

constexpr bool isRightToLeft(uint8_t byte) {
  constexpr uint8_t kWithoutTwin[] = {kNoBreakSpace, 0x8C, 0x93, 0x98, 0x9B, 0xC0};
  return hasAsciiTwin(byte) || std::ranges::count(kWithoutTwin, byte) > 0;
}

constexpr uint8_t ordinaryForm(uint8_t byte) {
  if (byte == kNoBreakSpace) return kRightToLeftSpace;
  return hasAsciiTwin(byte) ? byte - 0x80 : byte;
}

class MacArabicDecoder final : public CharDecoder {
  size_t decode(ByteView bytes, bool isLast, CharSink& sink) override {
    size_t runStart = 0;
    const auto reverseRun = [&] { std::reverse(m_ordered.begin() + runStart, m_ordered.end()); };

    for (const uint8_t byte : bytes) {
      const bool endsRun = !isRightToLeft(byte);
      if (endsRun) reverseRun();
      m_ordered.push_back(ordinaryForm(byte));
      if (endsRun) runStart = m_ordered.size();
    }
    if (isLast) reverseRun();

    const size_t settled = isLast ? m_ordered.size() : runStart;
    m_table->decode(ByteView{m_ordered}.first(settled), isLast, sink);
    m_ordered.erase(m_ordered.begin(), m_ordered.begin() + settled);
    return bytes.size();
  }

  std::unique_ptr<CharDecoder> m_table = makeTableDecoder(codepage::kMacArabic);

  // Between pieces, the run that has not ended yet.
  std::vector<uint8_t> m_ordered;

public:
  MacArabicDecoder() = default;
  MacArabicDecoder(const MacArabicDecoder& other)
      : m_table{other.m_table->clone()}, m_ordered{other.m_ordered} {}
  std::unique_ptr<CharDecoder> clone() const override { return std::make_unique<MacArabicDecoder>(*this); }
};

}  // namespace

std::unique_ptr<CharDecoder> makeMacArabicDecoder() {
  return std::make_unique<MacArabicDecoder>();
}

}  // namespace quorvan
