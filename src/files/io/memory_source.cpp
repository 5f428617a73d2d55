#include "files/io/memory_source.h"

#include <algorithm>

namespace quorvan {

void _qvMemoryDataSource::initializeMemSource(ByteView bytes) {
  m_bytes = bytes;
  m_position = 0;
}

void _qvMemoryDataSource::takeDb(DataBuffer bytes) {
  m_owned = std::move(bytes);
  initializeMemSource(m_owned);
}

bool _qvMemoryDataSource::seekAbsolute(uint64_t position, LogBase&) {
  m_position = std::min<uint64_t>(position, m_bytes.size());
  return true;
}

std::optional<size_t> _qvMemoryDataSource::_readSource(MutableBytes buffer, _qvIoParams&, LogBase&) {
  const ByteView bytes = *_lendBytes(buffer.size());
  copyBytes(bytes, buffer.data());
  return bytes.size();
}

std::optional<ByteView> _qvMemoryDataSource::_lendBytes(size_t maxSize) {
  const ByteView bytes = m_bytes.subspan(m_position, std::min(maxSize, m_bytes.size() - m_position));
  m_position += bytes.size();
  return bytes;
}

}  // namespace quorvan
