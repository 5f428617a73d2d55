/*
 * Presents two separate stretches of memory as one stream, the first followed by the second, by
 * handing out views of the caller's bytes; those bytes must stay alive as long as the source.
 */
#pragma once

#include <algorithm>

#include "files/io/data_source.h"

namespace quorvan {

// The two byte ranges of a signature, read in place.
class ByteRangeSource final : public _qvDataSource {
public:
  ByteRangeSource(ByteView first, ByteView second) : m_parts{first, second} {}

  bool endOfStream() const override { return m_index == 2; }
  std::optional<uint64_t> getSize() const override { return m_parts[0].size() + m_parts[1].size(); }

private:
  std::optional<size_t> _readSource(MutableBytes buffer, _qvIoParams&, LogBase&) override {
    const ByteView bytes = *_lendBytes(buffer.size());
    copyBytes(bytes, buffer.data());
    return bytes.size();
  }
  std::optional<ByteView> _lendBytes(size_t maxSize) override {
    // Skips finished and empty ranges. The index moves on only at the next call, so endOfStream
    // turns true after a read that returns nothing.
    while (m_index < 2 && m_offset == m_parts[m_index].size()) {
      ++m_index;
      m_offset = 0;
    }
    if (m_index == 2) return ByteView{};
    const ByteView bytes =
        m_parts[m_index].subspan(m_offset, std::min(maxSize, m_parts[m_index].size() - m_offset));
    m_offset += bytes.size();
    return bytes;
  }

  ByteView m_parts[2];
  size_t m_index = 0;
  size_t m_offset = 0;
};

}  // namespace quorvan
