#pragma once

#include "core/data_buffer.h"
#include "files/io/data_source.h"
#include "files/io/file_handle.h"

namespace quorvan {

// Read-only random access to bytes in memory or in a file, such as an opened archive. A file is read piece by
// piece and never mapped, so one that shrinks meanwhile gives a failure and not a crash. Only a regular file
// is taken: a pipe, a socket or a device at the path is refused without waiting for a pipe's other end.
class MemoryData {
public:
  [[nodiscard]] bool setDataFromFile(std::string_view path, LogBase& log);
  void setDataFromMemory(ByteView borrowed);
  void takeDb(DataBuffer bytes);
  void clearData();

  bool isFromFile() const { return m_file.isHandleOpen(); }
  const std::string& getFilePath() const { return m_filePath; }
  uint64_t getDataSize64() const { return m_size; }

  // Exactly `count` bytes, or as many of them as lie before the end. They are lent until the next call.
  [[nodiscard]] std::optional<ByteView> getMemData64(uint64_t address, uint64_t count, LogBase& log);
  [[nodiscard]] std::optional<ByteView> getMemDataUpTo(uint64_t address, uint64_t count, LogBase& log);

  // Exactly the bytes that fill `buffer`. Several threads may call it at once.
  [[nodiscard]] bool readAt(uint64_t address, MutableBytes buffer, LogBase& log) const;

private:
  friend class MemDataObjSource;

  bool holds(uint64_t address, uint64_t count, LogBase& log) const;

  QuorvanHandle m_file;
  std::string m_filePath;
  uint64_t m_size = 0;

  // The bytes at hand: all of them, or of a file the piece that was read last.
  ByteView m_window;
  uint64_t m_windowAddress = 0;
  DataBuffer m_storage;
};

// A source over a range of a MemoryData, which must outlive it. A range that passes the end fails there.
class MemDataObjSource final : public _qvDataSource {
public:
  MemDataObjSource(const MemoryData& data, uint64_t start, uint64_t size);

  bool endOfStream() const override { return m_position == m_size; }
  std::optional<uint64_t> getSize() const override { return m_size; }
  std::optional<uint64_t> getPosition() const override { return m_position; }
  bool seekAbsolute(uint64_t position, LogBase& log) override;

private:
  std::optional<size_t> _readSource(MutableBytes buffer, _qvIoParams& io, LogBase& log) override;
  std::optional<ByteView> _lendBytes(size_t maxSize) override;

  const MemoryData& m_data;
  uint64_t m_start;
  uint64_t m_size;
  uint64_t m_position = 0;
};

}  // namespace quorvan
