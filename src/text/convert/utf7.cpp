// UTF-7 (RFC 2152) and its IMAP variant.
#include "text/convert/utf7.h"

#include "core/ascii.h"
#include "core/utf8.h"
#include "text/codecs/base64_alphabet.h"
#include "text/convert/code_page.h"
#include "text/convert/transcoder.h"

namespace quorvan {
namespace {

struct Variant {
  uint8_t shift;
  Base64Alphabet alphabet;

  // The characters that stand for themselves.
  ByteSet direct;
};

constexpr Variant kUtf7{'+', {'+', '/'}, ByteSet::alnumAnd("'(),-./:? \t\r\n")};
constexpr Variant kImap{'&', {'+', ','}, ByteSet::alnumAnd(" !\"#$%'()*+,-./:;<=>?@[\\]^_`{|}~")};

constexpr int kUnitBits = 16;
constexpr int kSymbolBits = 6;

class Utf7Decoder final : public CharDecoder {
public:
  explicit Utf7Decoder(const Variant& variant) : m_variant{variant} {}

  std::unique_ptr<CharDecoder> clone() const override { return std::make_unique<Utf7Decoder>(*this); }

private:
  enum class State { Direct, JustShifted, BeforeFirstUnit, AfterFirstUnit };

  size_t decode(ByteView bytes, bool isLast, CharSink& sink) override {
    for (size_t at = 0; at < bytes.size(); ++at) {
      m_byteAt = bytes.subspan(at, 1);
      m_state == State::Direct ? takeDirect(bytes[at], sink) : takeShifted(bytes[at], sink);
    }
    if (isLast && m_state != State::Direct) endRun(sink);
    if (isLast) finishJoiner(sink);
    m_byteAt = {};
    m_runStart = {};
    m_highRunStart = {};
    return bytes.size();
  }

  void takeDirect(uint8_t byte, CharSink& sink) {
    if (byte == m_variant.shift) {
      m_state = State::JustShifted;
      m_runStart = m_byteAt;
      return;
    }
    // A NUL is no text; an eight-bit byte breaks the rules, but is read as the character of its number where
    // the sink reads such input.
    if (byte == 0 || (byte >= 0x80 && !sink.readsInvalid())) {
      finishJoiner(sink);
      sink.reject(m_byteAt);
      return;
    }
    if (byte >= 0x80) sink.markInvalid(m_byteAt);
    putUnit(byte, sink);
  }

  void takeShifted(uint8_t byte, CharSink& sink) {
    if (const uint8_t value = m_variant.alphabet.valueOf(byte); value != Base64Alphabet::kForeign) {
      takeBits(value, sink);
    } else if (byte == '-' && m_state == State::JustShifted) {
      m_state = State::Direct;
      putUnit(m_variant.shift, sink);
    } else {
      endRun(sink);
      if (byte != '-' && byte != m_variant.shift) takeDirect(byte, sink);
    }
  }

  void takeBits(uint8_t value, CharSink& sink) {
    if (m_state == State::JustShifted) m_state = State::BeforeFirstUnit;
    m_bits = m_bits << kSymbolBits | value;
    m_bitCount += kSymbolBits;
    if (m_bitCount < kUnitBits) return;

    m_bitCount -= kUnitBits;
    putUnit(static_cast<char16_t>(m_bits >> m_bitCount), sink);
    m_bits &= (1u << m_bitCount) - 1;
    m_state = State::AfterFirstUnit;
  }

  // A lone high surrogate is placed at the start of its run.
  void putUnit(char16_t unit, CharSink& sink) {
    if (m_joiner.holdsHigh() && !isLowSurrogate(unit)) sink.markInvalid(m_highRunStart);
    if (isHighSurrogate(unit)) m_highRunStart = m_runStart;
    m_joiner.put(unit, sink);
  }

  void finishJoiner(CharSink& sink) {
    if (m_joiner.holdsHigh()) sink.markInvalid(m_highRunStart);
    m_joiner.finish(sink);
  }

  // A run that ends on a shift alone, or inside a unit, held no whole character: it stands for none.
  void endRun(CharSink& sink) {
    if (m_state != State::AfterFirstUnit || m_bits != 0) {
      sink.markInvalid(m_runStart);
      finishJoiner(sink);
      sink.reject({});
    }
    m_state = State::Direct;
    m_bits = 0;
    m_bitCount = 0;
  }

  const Variant& m_variant;
  State m_state = State::Direct;
  uint32_t m_bits = 0;
  int m_bitCount = 0;
  SurrogateJoiner m_joiner;
  // The byte being taken, and the shift that began the run if this piece holds it; empty between pieces.
  ByteView m_byteAt;
  ByteView m_runStart;
  ByteView m_highRunStart;
};

class Utf7Encoder final : public CharEncoder {
public:
  explicit Utf7Encoder(const Variant& variant) : m_variant{variant} {}

private:
  size_t encode(std::u32string_view batch, DataBuffer& out) override {
    for (const char32_t character : batch) write(character, out);
    return batch.size();
  }

  // Every run is closed with '-', even where the next character would end it.
  void unshift(DataBuffer& out) override {
    if (!std::exchange(m_shifted, false)) return;
    if (m_bitCount > 0) writeBits(0, kSymbolBits - m_bitCount, out);
    out.appendChar('-');
  }

  void write(char32_t character, DataBuffer& out) {
    // UTF-7 keeps '+' inside a run that has begun; IMAP never shifts a printable character.
    const bool escapesShift = character == char32_t(m_variant.shift) && (!m_shifted || &m_variant == &kImap);
    if (escapesShift || (character < 0x80 && m_variant.direct.contains(static_cast<char>(character)))) {
      unshift(out);
      out.appendChar(character);
      if (escapesShift) out.appendChar('-');
      return;
    }

    if (!std::exchange(m_shifted, true)) out.appendChar(m_variant.shift);
    if (isSupplementary(character)) {
      writeBits(highSurrogateOf(character), kUnitBits, out);
      character = lowSurrogateOf(character);
    }
    writeBits(character, kUnitBits, out);
  }

  void writeBits(uint32_t bits, int count, DataBuffer& out) {
    m_bits = m_bits << count | bits;
    for (m_bitCount += count; m_bitCount >= kSymbolBits; m_bitCount -= kSymbolBits) {
      out.appendChar(m_variant.alphabet.symbolOf(m_bits >> (m_bitCount - kSymbolBits)));
    }
  }

  const Variant& m_variant;
  bool m_shifted = false;
  uint32_t m_bits = 0;
  int m_bitCount = 0;
};

}  // namespace

std::unique_ptr<CharDecoder> makeUtf7Decoder() {
  return std::make_unique<Utf7Decoder>(kUtf7);
}

std::unique_ptr<CharEncoder> makeUtf7Encoder() {
  return std::make_unique<Utf7Encoder>(kUtf7);
}

// Follows the decoder's rules: a NUL or an eight-bit byte, a run that holds no whole character or ends inside
// a unit, and half a surrogate pair are invalid.
Utf7ValidStart validUtf7Start(ByteView bytes, bool isLast) {
  size_t whole = 0;
  bool shifted = false;
  bool hasUnit = false;
  bool highPending = false;
  uint32_t bits = 0;
  int bitCount = 0;
  const auto endsRunWell = [&] { return hasUnit && (bits & ((1u << bitCount) - 1)) == 0; };

  for (size_t at = 0; at < bytes.size(); ++at) {
    const uint8_t byte = bytes[at];
    if (shifted) {
      if (const uint8_t value = kUtf7.alphabet.valueOf(byte); value != Base64Alphabet::kForeign) {
        bits = (bits << kSymbolBits | value) & 0xFFFFFF;
        bitCount += kSymbolBits;
        if (bitCount < kUnitBits) continue;
        bitCount -= kUnitBits;
        const auto unit = static_cast<char16_t>(bits >> bitCount);
        if (isLowSurrogate(unit) != highPending) return {whole, false};
        highPending = isHighSurrogate(unit);
        hasUnit = true;
        continue;
      }
      shifted = false;
      // "+-" is the shift character itself.
      const bool isShiftItself = byte == '-' && !hasUnit && bitCount == 0;
      if (isShiftItself ? highPending : !endsRunWell()) return {whole, false};
      if (byte == '-') {
        if (!highPending) whole = at + 1;
        continue;
      }
    }
    if (byte == kUtf7.shift) {
      shifted = true;
      hasUnit = false;
      bits = 0;
      bitCount = 0;
      continue;
    }
    if (byte == 0 || byte >= 0x80 || highPending) return {whole, false};
    whole = at + 1;
  }
  if (!shifted && !highPending) return {bytes.size(), false};
  if (isLast) return {shifted && endsRunWell() && !highPending ? bytes.size() : whole, false};
  return {whole, true};
}

std::string encodeImapUtf7(std::string_view name) {
  Transcoder transcoder{{codepage::kUtf8, makeDecoder(codepage::kUtf8)},
                        {codepage::kUtf7, std::make_unique<Utf7Encoder>(kImap)}};
  DataBuffer encoded;
  transcoder.convert(asBytes(withoutUtf8Bom(name)), true, encoded);
  return std::string{asText(encoded)};
}

bool decodeImapUtf7(std::string_view encoded, std::string& name) {
  Transcoder transcoder{{codepage::kUtf7, std::make_unique<Utf7Decoder>(kImap)},
                        {codepage::kUtf8, makeEncoder(codepage::kUtf8)}};
  DataBuffer decoded;
  transcoder.convert(asBytes(encoded), true, decoded);
  name += asText(decoded);
  return !transcoder.hadInvalidInput();
}

}  // namespace quorvan
