// HZ (RFC 1843): seven-bit text that is ASCII until "~{", and GB2312 in pairs of bytes with their top bits
// cleared until "~}". In ASCII mode "~~" is a tilde and a tilde before a line end joins the lines.
#include "text/convert/code_page.h"
#include "text/convert/code_page_table.h"
#include "text/convert/iso2022.h"

namespace quorvan {
namespace {

using namespace iso2022;

constexpr uint8_t kTilde = '~';
constexpr std::string_view kToGb = "~{";
constexpr std::string_view kToAscii = "~}";

// Two cells of GB2312's first row that code page 936 reads as other characters (U+00B7 and U+2014). HZ is
// GB2312, and is read and written as its readers take it.
constexpr uint16_t kKatakanaMiddleDotCode = 0xA1A4;
constexpr uint16_t kHorizontalBarCode = 0xA1AA;
constexpr char32_t kKatakanaMiddleDot = U'\u30FB';
constexpr char32_t kHorizontalBar = U'\u2015';

const CodePageTable& gbkTable() {
  return *CodePageTable::find(codepage::kGbk);
}

// The character of a GB2312 code (in its EUC form), or 0 where GB2312 has none.
char32_t gb2312Character(const CodePageTable& table, uint16_t code) {
  if (code == kKatakanaMiddleDotCode) return kKatakanaMiddleDot;
  if (code == kHorizontalBarCode) return kHorizontalBar;
  return holdsGb2312Cell(code >> 8, code & 0xFF) ? table.decodePair(code >> 8, code & 0xFF) : 0;
}

// The GB2312 code of a character beyond ASCII, or 0 where GB2312 lacks it.
uint16_t gb2312Code(const CodePageTable& table, char32_t character) {
  if (character == kKatakanaMiddleDot) return kKatakanaMiddleDotCode;
  if (character == kHorizontalBar) return kHorizontalBarCode;
  const uint16_t code = table.encode(character);
  return holdsGb2312Cell(code >> 8, code & 0xFF) ? code : 0;
}

class HzDecoder final : public Decoder {
public:
  std::unique_ptr<CharDecoder> clone() const override { return std::make_unique<HzDecoder>(*this); }

private:
  size_t step(ByteView rest, CharSink& sink) override {
    const uint8_t byte = rest[0];
    if (byte == kTilde) return stepEscape(rest, sink);
    // Eight-bit bytes are none of HZ's.
    if (byte >= kTopBit) return putOrReject(0, rest.first(1), sink);
    // GB mode is read in pairs, whatever the bytes: a control, a blank or a line end there is no text.
    if (m_inGb) return stepPair(rest, sink);
    sink.put(byte);
    return 1;
  }

  // A pair that GB2312 lacks rejects its first byte, and the second is read again as the start of a pair.
  size_t stepPair(ByteView rest, CharSink& sink) {
    if (rest.size() < 2) return kIncomplete;
    const uint16_t code = static_cast<uint16_t>((rest[0] | kTopBit) << 8 | (rest[1] | kTopBit));
    const bool isPair = isGraphic(rest[0]) && isGraphic(rest[1]);
    const char32_t character = isPair ? gb2312Character(m_table, code) : 0;
    return character != 0 ? putOrReject(character, rest.first(2), sink) : putOrReject(0, rest.first(1), sink);
  }

  size_t stepEscape(ByteView rest, CharSink& sink) {
    if (rest.size() < 2) return kIncomplete;
    // GB mode knows only its end; the tilde, GB mode's start and the line joins belong to ASCII mode.
    if (m_inGb) {
      if (rest[1] != '}') return putOrReject(0, rest.first(1), sink);
      m_inGb = false;
      return 2;
    }
    switch (rest[1]) {
      case kTilde: sink.put(kTilde); return 2;
      case '{': m_inGb = true; return 2;
      case '\n': return 2;
      case '\r':
        if (rest.size() < 3) return kIncomplete;
        if (rest[2] == '\n') return 3;
        [[fallthrough]];
      default:
        // The tilde alone is no text; what follows it is read on its own.
        return putOrReject(0, rest.first(1), sink);
    }
  }

  const CodePageTable& m_table = gbkTable();
  bool m_inGb = false;
};

class HzEncoder final : public CharEncoder {
  size_t encode(std::u32string_view batch, DataBuffer& out) override {
    size_t count = 0;
    while (count < batch.size() && write(batch[count], out)) ++count;
    return count;
  }

  void unshift(DataBuffer& out) override {
    if (std::exchange(m_inGb, false)) out.append(asBytes(kToAscii));
  }

  // ASCII, line ends among it, is written outside GB mode, so that every line ends in ASCII.
  bool write(char32_t character, DataBuffer& out) {
    if (character < kTopBit) {
      unshift(out);
      out.appendChar(static_cast<uint8_t>(character));
      if (character == kTilde) out.appendChar(kTilde);
      return true;
    }
    const uint16_t code = gb2312Code(m_table, character);
    if (code == 0) return false;
    if (!std::exchange(m_inGb, true)) out.append(asBytes(kToGb));
    appendPair(code, out);
    return true;
  }

  const CodePageTable& m_table = gbkTable();
  bool m_inGb = false;
};

}  // namespace

std::unique_ptr<CharDecoder> makeHzDecoder() {
  return std::make_unique<HzDecoder>();
}

std::unique_ptr<CharEncoder> makeHzEncoder() {
  return std::make_unique<HzEncoder>();
}

}  // namespace quorvan
