#pragma once

#include "files/io/data_source.h"

namespace quorvan {

// Reads ahead of a source, for decoders that take a byte at a time or learn only afterwards how much of a
// chunk was theirs. What one decoder leaves stays here for the next, as the trailer after a deflate stream
// does. A failed read looks like the end, and sticks: ask `failed()` once.
class BufferedSource {
public:
  static constexpr int endOfData = -1;

  BufferedSource(_qvDataSource& source, _qvIoParams& io, LogBase& log)
      : m_source{source}, m_io{io}, m_log{log} {}

  // The bytes at hand, after reading more if there were none. Empty at the end.
  ByteView peek() {
    if (m_ahead.empty()) fillBuffer();
    return m_ahead;
  }

  // Takes the first `count` of the bytes that `peek` showed.
  void consume(size_t count) { m_ahead = m_ahead.subspan(count); }

  // 0 to 255, or `endOfData`.
  int getByte() {
    if (peek().empty()) return endOfData;

    const uint8_t byte = m_ahead.front();
    consume(1);
    return byte;
  }

  // The number of bytes put into `buffer`, which falls short only at the end.
  [[nodiscard]] size_t readBytes(MutableBytes buffer);

  [[nodiscard]] bool atEnd() { return peek().empty(); }
  [[nodiscard]] bool failed() const { return m_failed; }

  uint64_t consumed() const { return m_fetched - m_ahead.size(); }

private:
  void fillBuffer();

  _qvDataSource& m_source;
  _qvIoParams& m_io;
  LogBase& m_log;
  ByteView m_ahead;
  uint64_t m_fetched = 0;
  bool m_ended = false;
  bool m_failed = false;
};

}  // namespace quorvan
