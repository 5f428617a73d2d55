#pragma once

#include "core/bytes.h"

namespace quorvan {

// The one way to read bytes that came from outside. A read past the end gives zero or an empty view and
// fails the reader for good, so a parser reads like its format and asks `ok()` once.
class ByteReader {
public:
  ByteReader() = default;
  explicit ByteReader(ByteView bytes) : m_rest{bytes}, m_size{bytes.size()} {}

  [[nodiscard]] bool ok() const { return m_ok; }

  // Every read succeeded and nothing is left.
  [[nodiscard]] bool done() const { return m_ok && m_rest.empty(); }

  // Also true once failed, so that `while (!in.atEnd())` always ends.
  [[nodiscard]] bool atEnd() const { return m_rest.empty(); }

  size_t remaining() const { return m_rest.size(); }
  size_t position() const { return m_size - m_rest.size(); }

  // For input that is long enough but wrong.
  void fail() {
    m_ok = false;
    m_rest = {};
  }

  ByteView bytes(uint64_t count) {
    if (count > m_rest.size()) {
      fail();
      return {};
    }
    const ByteView taken = m_rest.first(count);
    m_rest = m_rest.subspan(count);
    return taken;
  }

  std::string_view text(uint64_t count) { return asText(bytes(count)); }
  void skip(uint64_t count) { bytes(count); }
  ByteView rest() { return bytes(m_rest.size()); }

  // What is still to be read, and its first byte (0 at the end). Neither consumes anything.
  ByteView peekRest() const { return m_rest; }
  uint8_t peek() const { return m_rest.empty() ? 0 : m_rest.front(); }

  // Consumes `expected` if it comes next. Its absence is no failure.
  [[nodiscard]] bool skipIf(ByteView expected) {
    if (!asText(m_rest).starts_with(asText(expected))) return false;
    skip(expected.size());
    return true;
  }

  // Network byte order.
  uint8_t u8() { return word<uint8_t>(); }
  uint16_t u16() { return __builtin_bswap16(u16le()); }
  uint32_t u32() { return __builtin_bswap32(u32le()); }
  uint64_t u64() { return __builtin_bswap64(u64le()); }
  uint32_t u24() {
    const uint32_t high = u8();
    return high << 16 | u16();
  }

  uint16_t u16le() { return word<uint16_t>(); }
  uint32_t u32le() { return word<uint32_t>(); }
  uint64_t u64le() { return word<uint64_t>(); }

  // Bytes that follow their own length, which is in network byte order.
  ByteView prefixed8() { return bytes(u8()); }
  ByteView prefixed16() { return bytes(u16()); }
  ByteView prefixed24() { return bytes(u24()); }
  ByteView prefixed32() { return bytes(u32()); }

  // A reader that starts `offset` bytes into `bytes`, for formats that point into themselves. It has
  // already failed if the offset lies outside.
  static ByteReader at(ByteView bytes, uint64_t offset) {
    ByteReader reader{bytes};
    reader.skip(offset);
    return reader;
  }

private:
  template <class Word>
  Word word() {
    const ByteView taken = bytes(sizeof(Word));
    return taken.empty() ? 0 : loadLe<Word>(taken.data());
  }

  ByteView m_rest;
  size_t m_size = 0;
  bool m_ok = true;
};

}  // namespace quorvan
