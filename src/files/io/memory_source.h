#pragma once

#include "core/data_buffer.h"
#include "files/io/data_source.h"

namespace quorvan {

// A source over bytes in memory. They are borrowed, unless `takeDb` hands them over.
class _qvMemoryDataSource final : public _qvDataSource {
public:
  _qvMemoryDataSource() = default;
  explicit _qvMemoryDataSource(ByteView bytes) : m_bytes{bytes} {}
  explicit _qvMemoryDataSource(DataBuffer&&) = delete;

  void initializeMemSource(ByteView bytes);
  void takeDb(DataBuffer bytes);

  bool endOfStream() const override { return m_position == m_bytes.size(); }
  std::optional<uint64_t> getSize() const override { return m_bytes.size(); }
  std::optional<uint64_t> getPosition() const override { return m_position; }

  // Stops at the end.
  bool seekAbsolute(uint64_t position, LogBase& log) override;

private:
  std::optional<size_t> _readSource(MutableBytes buffer, _qvIoParams& io, LogBase& log) override;
  std::optional<ByteView> _lendBytes(size_t maxSize) override;

  DataBuffer m_owned;
  ByteView m_bytes;
  size_t m_position = 0;
};

}  // namespace quorvan
