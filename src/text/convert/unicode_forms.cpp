// UTF-8, UTF-16 and UTF-32.
#include <algorithm>

#include "core/utf8.h"
#include "text/convert/char_codec.h"
#include "text/convert/code_page.h"

namespace quorvan {
namespace {

using std::endian;

// Whether the cut `rest` at the end of a piece may begin a character that the next piece completes. A lone
// byte that starts no sequence is rejected at once, as it would be with the rest of the text after it.
bool mayBeCompleted(ByteView rest) {
  // Needs at least one byte. More than one means that a sequence had begun when the piece ran out.
  // Of single bytes only a lead is held: 0xE2 is, a stray 0x80 is not.
  return rest.size() > 1 || (rest[0] >= 0xC0 && rest[0] <= 0xF7);
}

// Whether the cut `rest` may begin an encoded low surrogate, to pair with the high one before it; where it
// cannot, the high one is rejected now, as it would be once the rest came.
bool mayBeLowSurrogate(ByteView rest) {
  // Low surrogates, U+DC00 to U+DFFF, are encoded as 0xED, a byte from 0xB0 up and one more. After
  // a high surrogate a cut ED or ED B8 may thus still pair, while ED A0 starts another high one.
  // Three bytes are no cut.
  return rest.size() < 3 && (rest.empty() || (rest[0] == 0xED && (rest.size() < 2 || rest[1] >= 0xB0)));
}

// Keeps no state between pieces: a sequence cut short is left unconsumed, and the count returned
// tells the caller which bytes to give again before the next piece, as Transcoder does with
// `m_carried`.
class Utf8Decoder final : public CharDecoder {
  size_t decode(ByteView bytes, bool isLast, CharSink& sink) override {
    for (size_t position = 0; position < bytes.size();) {
      const size_t start = position;
      if (bytes[position] < 0x80) {
        sink.put(bytes[position++]);
      } else if (const auto character = decodeUtf8Char(asText(bytes), position);
                 character && isSurrogate(*character)) {
        // Encoded surrogates are not UTF-8; a whole pair of them (the modified form) is read as its
        // character, a lone one is invalid.
        if (!isHighSurrogate(*character)) {
          sink.reject(bytes.subspan(start, position - start));
          continue;
        }
        // A second cursor, so that where no low surrogate follows, `position` stays just after the
        // high one and the bytes there are decoded afresh.
        size_t next = position;
        if (next == bytes.size()) {
          if (!isLast) return start;
          sink.reject(bytes.subspan(start, position - start));
          continue;
        }
        // An ASCII byte cannot begin a low surrogate; `next` then stays short of the end, so the
        // high one is rejected below rather than held.
        const auto low = bytes[next] >= 0x80 ? decodeUtf8Char(asText(bytes), next) : std::nullopt;
        if (low && isLowSurrogate(*low)) {
          // ED A0 BD ED B8 80 gives 0xD83D and 0xDE00, joined as U+1F600.
          sink.put(joinSurrogates(static_cast<char16_t>(*character), static_cast<char16_t>(*low)));
          position = next;
        } else if (!low && next == bytes.size() && !isLast && mayBeLowSurrogate(bytes.subspan(position))) {
          // Goes back to the high surrogate, not to the cut bytes, since both halves must be in
          // one view to be joined: up to five bytes are held.
          return start;
        } else {
          sink.reject(bytes.subspan(start, position - start));
        }
      } else if (character) {
        sink.put(*character);
      } else if (position == bytes.size() && !isLast && mayBeCompleted(bytes.subspan(start))) {
        return start;
      } else {
        sink.reject(bytes.subspan(start, position - start));
      }
    }
    return bytes.size();
  }

public:
  std::unique_ptr<CharDecoder> clone() const override { return std::make_unique<Utf8Decoder>(*this); }
};

class Utf8Encoder final : public CharEncoder {
  size_t encode(std::u32string_view batch, DataBuffer& out) override {
    return encodeEach(batch, out, [](char32_t character, uint8_t*& to) {
      if (character >= 0x80) {
        to += encodeUtf8CodePoint(character, reinterpret_cast<char*>(to));
      } else {
        *to++ = static_cast<uint8_t>(character);
      }
      return true;
    });
  }

public:
  std::unique_ptr<CharEncoder> clone() const override { return std::make_unique<Utf8Encoder>(*this); }
};

// Unlike in UTF-8, a high surrogate at the end of a piece is consumed and waits in `m_joiner`,
// which a clone therefore has to copy. Only an odd byte is left to the caller.
template <endian order>
class Utf16Decoder final : public CharDecoder {
  size_t decode(ByteView bytes, bool isLast, CharSink& sink) override {
    size_t position = 0;
    // Empty at the start of a piece: a high surrogate held from the piece before has no bytes
    // here, and the joiner falls back on its own copy.
    const auto previous = [&] { return position >= 2 ? bytes.subspan(position - 2, 2) : ByteView{}; };
    for (; bytes.size() - position >= 2; position += 2) {
      m_joiner.put(order == endian::big ? loadBe16(&bytes[position]) : loadLe16(&bytes[position]), sink,
                   bytes.subspan(position, 2), previous());
    }
    // With 3D D8 41 as the last little-endian piece, the held 0xD83D is rejected here and 2 is
    // returned, so Transcoder rejects the odd 41 after it, in input order.
    if (isLast) m_joiner.finish(sink, previous());
    return position;
  }

  SurrogateJoiner m_joiner;

public:
  std::unique_ptr<CharDecoder> clone() const override { return std::make_unique<Utf16Decoder>(*this); }
};

template <endian order>
class Utf16Encoder final : public CharEncoder {
  static void store(char16_t unit, uint8_t*& to) {
    order == endian::big ? storeBe16(to, unit) : storeLe16(to, unit);
    to += 2;
  }

  size_t encode(std::u32string_view batch, DataBuffer& out) override {
    return encodeEach(batch, out, [](char32_t character, uint8_t*& to) {
      if (isSupplementary(character)) {
        store(highSurrogateOf(character), to);
        store(lowSurrogateOf(character), to);
      } else {
        store(static_cast<char16_t>(character), to);
      }
      return true;
    });
  }

public:
  std::unique_ptr<CharEncoder> clone() const override { return std::make_unique<Utf16Encoder>(*this); }
};

template <endian order>
class Utf32Decoder final : public CharDecoder {
  size_t decode(ByteView bytes, bool, CharSink& sink) override {
    size_t position = 0;
    for (; bytes.size() - position >= 4; position += 4) {
      const char32_t value = order == endian::big ? loadBe32(&bytes[position]) : loadLe32(&bytes[position]);
      // Surrogates are rejected even where the sink reads invalid input; a value above the last
      // code point is then marked and read as U+FFFD.
      if (isSurrogate(value) || (value > maxCodePoint && !sink.readsInvalid())) {
        sink.reject(bytes.subspan(position, 4));
        continue;
      }
      if (value > maxCodePoint) sink.markInvalid(bytes.subspan(position, 4));
      sink.put(value > maxCodePoint ? replacementCharacter : value);
    }
    return position;
  }

public:
  std::unique_ptr<CharDecoder> clone() const override { return std::make_unique<Utf32Decoder>(*this); }
};

template <endian order>
class Utf32Encoder final : public CharEncoder {
  size_t encode(std::u32string_view batch, DataBuffer& out) override {
    return encodeEach(batch, out, [](char32_t character, uint8_t*& to) {
      order == endian::big ? storeBe32(to, character) : storeLe32(to, character);
      to += 4;
      return true;
    });
  }

public:
  std::unique_ptr<CharEncoder> clone() const override { return std::make_unique<Utf32Encoder>(*this); }
};

}  // namespace

void SurrogateJoiner::put(char16_t unit, CharSink& sink, ByteView bytes, ByteView previous) {
  if (m_high != 0) {
    if (isLowSurrogate(unit)) return sink.put(joinSurrogates(std::exchange(m_high, 0), unit));
    // The held one is rejected before the new unit is looked at, which may itself be a high one:
    // of D83D D83D DE00 the first is rejected and the other two are joined.
    finish(sink, previous);
  }

  if (isHighSurrogate(unit)) {
    m_high = unit;
    // Copied because the pair may prove broken only in a later piece, when these bytes are out of
    // reach.
    m_highSize = std::min(bytes.size(), m_highBytes.size());
    std::copy_n(bytes.begin(), m_highSize, m_highBytes.begin());
    return;
  }
  if (isLowSurrogate(unit)) return sink.reject(bytes);
  sink.put(unit);
}

void SurrogateJoiner::finish(CharSink& sink, ByteView previous) {
  if (m_high == 0) return;
  m_high = 0;
  const ByteView held{m_highBytes.data(), m_highSize};
  // The bytes in the piece are preferred to the copy, as Transcoder finds an offset only for bytes
  // that lie within its piece.
  const bool isHeld =
      previous.size() == held.size() && std::equal(previous.begin(), previous.end(), held.begin());
  sink.reject(isHeld ? previous : held);
}

// Any number but these four gets the UTF-8 decoder, without a sign that it was not known.
std::unique_ptr<CharDecoder> makeUnicodeDecoder(int codePage) {
  switch (codepage::usualNumber(codePage)) {
    case codepage::kUtf16Le: return std::make_unique<Utf16Decoder<endian::little>>();
    case codepage::kUtf16Be: return std::make_unique<Utf16Decoder<endian::big>>();
    case codepage::kUtf32Le: return std::make_unique<Utf32Decoder<endian::little>>();
    case codepage::kUtf32Be: return std::make_unique<Utf32Decoder<endian::big>>();
    default: return std::make_unique<Utf8Decoder>();
  }
}

std::unique_ptr<CharEncoder> makeUnicodeEncoder(int codePage) {
  switch (codepage::usualNumber(codePage)) {
    case codepage::kUtf16Le: return std::make_unique<Utf16Encoder<endian::little>>();
    case codepage::kUtf16Be: return std::make_unique<Utf16Encoder<endian::big>>();
    case codepage::kUtf32Le: return std::make_unique<Utf32Encoder<endian::little>>();
    case codepage::kUtf32Be: return std::make_unique<Utf32Encoder<endian::big>>();
    default: return std::make_unique<Utf8Encoder>();
  }
}

}  // namespace quorvan
