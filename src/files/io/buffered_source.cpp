#include "files/io/buffered_source.h"

#include <algorithm>

namespace quorvan {

size_t BufferedSource::readBytes(MutableBytes buffer) {
  size_t filled = 0;
  while (filled < buffer.size() && !atEnd()) {
    const size_t count = std::min(m_ahead.size(), buffer.size() - filled);
    copyBytes(m_ahead.first(count), buffer.data() + filled);
    consume(count);
    filled += count;
  }
  return filled;
}

void BufferedSource::fillBuffer() {
  if (m_ended) return;

  const std::optional<ByteView> chunk = m_source.nextChunk(_qvDataSource::chunkSize, m_io, m_log);
  m_ahead = chunk.value_or(ByteView{});
  m_fetched += m_ahead.size();
  m_ended = m_ahead.empty();
  m_failed = !chunk;
}

}  // namespace quorvan
