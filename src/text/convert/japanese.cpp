// ISO-2022-JP (RFC 1468), with the NEC and IBM extensions of code page 932.
#include "text/convert/code_page.h"
#include "text/convert/code_page_table.h"
#include "text/convert/iso2022.h"

namespace quorvan {
namespace {

using namespace iso2022;

enum class CharacterSet { Ascii, Kanji, Katakana };

constexpr std::string_view kToAscii = "\x1B(B";
constexpr std::string_view kToKanji = "\x1B$B";
constexpr size_t kEscapeLength = 3;

constexpr std::pair<std::string_view, CharacterSet> kEscapes[] = {
    {kToAscii, CharacterSet::Ascii}, {"\x1B(J", CharacterSet::Ascii},    {kToKanji, CharacterSet::Kanji},
    {"\x1B$@", CharacterSet::Kanji}, {"\x1B(I", CharacterSet::Katakana},
};

// Half-width katakana are read, but are not part of RFC 1468: they are written in their full-width form.
constexpr char32_t kFirstHalfWidth = U'｡';
constexpr std::u32string_view kFullWidth =
    U"。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテト"
    U"ナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン゛゜";
static_assert(kFullWidth.size() == U'ﾟ' - kFirstHalfWidth + 1);

constexpr bool isHalfWidth(char32_t character) {
  return character - kFirstHalfWidth < kFullWidth.size();
}

constexpr char32_t widen(char32_t halfWidth) {
  return kFullWidth[halfWidth - kFirstHalfWidth];
}

// The one full-width character for a half-width one and the sound mark after it, or 0 if there is none.
constexpr char32_t joinSoundMark(char32_t kana, char32_t mark) {
  const bool isHaRow = kana >= U'ﾊ' && kana <= U'ﾎ';
  if (mark == U'ﾟ') return isHaRow ? widen(kana) + 2 : 0;
  if (mark != U'ﾞ') return 0;
  if (kana == U'ｳ') return U'ヴ';
  return isHaRow || (kana >= U'ｶ' && kana <= U'ﾄ') ? widen(kana) + 1 : 0;
}

class JapaneseDecoder final : public Decoder {
  size_t step(ByteView rest, CharSink& sink) override {
    const uint8_t byte = rest[0];
    // Among pairs a shift out is a control, as any other there; in katakana it changes nothing.
    if (byte == kShiftOut && m_set != CharacterSet::Kanji) return m_shiftedOut ? 1 : stepShiftOut(rest, sink);
    if (byte == kEscape) return stepEscape(rest, sink);
    if (byte >= kTopBit) return stepEightBit(*CodePageTable::find(codepage::kShiftJis), rest, sink);
    if (isGraphic(byte) && m_set == CharacterSet::Kanji) return stepKanji(rest, sink);
    if (isGraphic(byte) && m_set == CharacterSet::Katakana) {
      const char32_t kana = kFirstHalfWidth + (byte - '!');
      return putOrReject(isHalfWidth(kana) ? kana : 0, rest.first(1), sink);
    }
    // A blank or DEL is neither part of a pair nor a katakana.
    if ((byte == ' ' || byte == 0x7F) && m_set != CharacterSet::Ascii)
      return putOrReject(0, rest.first(1), sink);

    if (byte == kShiftIn && m_shiftedOut) {
      m_shiftedOut = false;
      m_set = CharacterSet::Ascii;
      return 1;
    }
    if ((byte == '\r' || byte == '\n') && m_set == CharacterSet::Kanji) m_set = CharacterSet::Ascii;
    sink.put(byte);
    return 1;
  }

  static constexpr bool isKatakanaByte(uint8_t byte) {
    return isGraphic(byte) && isHalfWidth(kFirstHalfWidth + (byte - '!'));
  }

  // A shift out, or a run of them, starts katakana where one follows it; otherwise the run is no text, and
  // goes alone, so that the byte after it is read as before it. A run that ends the bytes waits for the byte
  // after it.
  size_t stepShiftOut(ByteView rest, CharSink& sink) {
    size_t run = 1;
    while (run < rest.size() && rest[run] == kShiftOut) ++run;
    if (run == rest.size()) return kIncomplete;
    if (!isKatakanaByte(rest[run])) return putOrReject(0, rest.first(run), sink);
    m_shiftedOut = true;
    m_set = CharacterSet::Katakana;
    return run;
  }

  size_t stepKanji(ByteView rest, CharSink& sink) {
    // The two gaps in the rows of the IBM extensions.
    const bool isGap = asText(rest).starts_with("\x7C\x6F") || asText(rest).starts_with("\x7C\x70");
    return isGap ? putOrReject(U'・', rest.first(2), sink) : stepPair(m_table, rest, sink);
  }

  size_t stepEscape(ByteView rest, CharSink& sink) {
    for (const auto& [escape, set] : kEscapes) {
      if (!asText(rest).starts_with(escape)) continue;
      m_set = set;
      return kEscapeLength;
    }
    return rejectEscape(rest, sink);
  }

  const CodePageTable& m_table = *CodePageTable::find(codepage::kEucJp);
  CharacterSet m_set = CharacterSet::Ascii;
  bool m_shiftedOut = false;

public:
  std::unique_ptr<CharDecoder> clone() const override { return std::make_unique<JapaneseDecoder>(*this); }
};

// The NEC and IBM rows are read but not written: RFC 1468 has JIS X 0208 alone, and its readers know no more.
constexpr bool isExtensionRow(uint16_t code) {
  return isEucJpExtensionLead(code >> 8);
}

class JapaneseEncoder final : public CharEncoder {
  size_t encode(std::u32string_view batch, DataBuffer& out) override {
    size_t count = 0;
    while (count < batch.size() && write(batch[count], out)) ++count;
    return count;
  }

  void unshift(DataBuffer& out) override {
    releaseKana(out);
    if (std::exchange(m_inKanji, false)) out.append(asBytes(kToAscii));
  }

  bool write(char32_t character, DataBuffer& out) {
    if (const char32_t joined = joinSoundMark(m_heldKana, character)) {
      m_heldKana = 0;
      character = joined;
    }
    releaseKana(out);

    const uint16_t code = m_table.encode(character);
    if (isHalfWidth(character)) {
      m_heldKana = character;
    } else if (isEucPair(code)) {
      if (isExtensionRow(code)) return false;
      writeKanji(code, out);
    } else if (code != 0 || character == 0) {
      unshift(out);
      out.appendChar(code);
    } else {
      return false;
    }
    return true;
  }

  void writeKanji(uint16_t code, DataBuffer& out) {
    if (!std::exchange(m_inKanji, true)) out.append(asBytes(kToKanji));
    appendPair(code, out);
  }

  void releaseKana(DataBuffer& out) {
    if (m_heldKana != 0) writeKanji(m_table.encode(widen(std::exchange(m_heldKana, 0))), out);
  }

  const CodePageTable& m_table = *CodePageTable::find(codepage::kEucJp);
  bool m_inKanji = false;

  // A half-width character waits to see whether a sound mark follows.
  char32_t m_heldKana = 0;

public:
  std::unique_ptr<CharEncoder> clone() const override { return std::make_unique<JapaneseEncoder>(*this); }
};

}  // namespace

std::unique_ptr<CharDecoder> makeIso2022JpDecoder() {
  return std::make_unique<JapaneseDecoder>();
}

std::unique_ptr<CharEncoder> makeIso2022JpEncoder() {
  return std::make_unique<JapaneseEncoder>();
}

}  // namespace quorvan
