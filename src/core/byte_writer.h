#pragma once

#include "core/data_buffer.h"

namespace quorvan {

// ByteReader's counterpart: appends the fields of a binary message to a buffer.
//
//   ByteWriter out{message};
//   out.u16(version).prefixed8(sessionId).nested(2, [&] { for (auto id : suites) out.u16(id); });
class ByteWriter {
public:
  explicit ByteWriter(DataBuffer& out) : m_out{out} {}

  // False once a field was too long for its length prefix.
  [[nodiscard]] bool ok() const { return m_ok; }

  ByteWriter& bytes(ByteView bytes) {
    m_out.append(bytes);
    return *this;
  }

  ByteWriter& text(std::string_view text) { return bytes(asBytes(text)); }

  ByteWriter& zeros(size_t count) {
    m_out.appendCharN(0, count);
    return *this;
  }

  // Network byte order.
  ByteWriter& u8(uint8_t value) { return word(value); }
  ByteWriter& u16(uint16_t value) { return word(__builtin_bswap16(value)); }
  ByteWriter& u24(uint32_t value) { return u8(value >> 16).u16(value); }
  ByteWriter& u32(uint32_t value) { return word(__builtin_bswap32(value)); }
  ByteWriter& u64(uint64_t value) { return word(__builtin_bswap64(value)); }

  ByteWriter& u16le(uint16_t value) { return word(value); }
  ByteWriter& u32le(uint32_t value) { return word(value); }
  ByteWriter& u64le(uint64_t value) { return word(value); }

  // Bytes after their own length.
  ByteWriter& prefixed8(ByteView field) { return prefixed(1, field); }
  ByteWriter& prefixed16(ByteView field) { return prefixed(2, field); }
  ByteWriter& prefixed24(ByteView field) { return prefixed(3, field); }
  ByteWriter& prefixed32(ByteView field) { return prefixed(4, field); }

  // Whatever `writeBody` appends, after its length in `lengthSize` bytes (1 to 4).
  template <class WriteBody>
  ByteWriter& nested(size_t lengthSize, WriteBody&& writeBody) {
    const size_t bodyStart = m_out.size() + lengthSize;
    zeros(lengthSize);
    writeBody();

    size_t length = m_out.size() - bodyStart;
    for (size_t i = 1; i <= lengthSize; ++i, length >>= 8)
      m_out[bodyStart - i] = static_cast<uint8_t>(length);
    if (length != 0) m_ok = false;
    return *this;
  }

private:
  template <class Word>
  ByteWriter& word(Word value) {
    storeLe(m_out.extend(sizeof value).data(), value);
    return *this;
  }

  ByteWriter& prefixed(size_t lengthSize, ByteView field) {
    return nested(lengthSize, [&] { bytes(field); });
  }

  DataBuffer& m_out;
  bool m_ok = true;
};

}  // namespace quorvan
