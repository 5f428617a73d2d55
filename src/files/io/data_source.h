#pragma once

#include <memory>
#include <optional>

#include "core/bytes.h"
#include "files/io/data_transform.h"
#include "files/io/io_params.h"

namespace quorvan {

class DataBuffer;
class _qvOutput;

// Where an engine's bytes come from: memory, a file, a stream or a connection. An engine is one function from
// a source to an output, and usually one loop:
//
//   return source.forEachChunk([&](ByteView chunk) { return encoder.feed(chunk, output, io, log); }, io, log)
//   &&
//          encoder.finish(output, io, log);
//
// Every read counts its bytes, shows them to the observer, decrypts them, and lets the application abort.
class _qvDataSource {
public:
  // Large enough to hide the cost of a system call, small enough to stay in the processor's cache.
  static constexpr size_t chunkSize = 128 * 1024;

  _qvDataSource() = default;
  _qvDataSource(const _qvDataSource&) = delete;
  _qvDataSource& operator=(const _qvDataSource&) = delete;
  virtual ~_qvDataSource();

  // Hands all that is left to `consume`, a `bool(ByteView)` whose false stops the loop and fails it. Chunks
  // are never empty and may have any size. Those of a memory source are not copied.
  template <class Consume>
  [[nodiscard]] bool forEachChunk(Consume&& consume, _qvIoParams& io, LogBase& log) {
    while (const std::optional<ByteView> chunk = nextChunk(chunkSize, io, log)) {
      if (chunk->empty()) return true;
      if (!consume(*chunk)) return false;
    }
    return false;
  }

  // At most `maxSize` bytes, lent until the next read. Empty at the end; nothing on failure.
  [[nodiscard]] std::optional<ByteView> nextChunk(uint64_t maxSize, _qvIoParams& io, LogBase& log);

  // The number of bytes put into `buffer`. `readSource` gives what is at hand, and 0 only at the end;
  // `readFully` falls short only at the end.
  [[nodiscard]] std::optional<size_t> readSource(MutableBytes buffer, _qvIoParams& io, LogBase& log);
  [[nodiscard]] std::optional<size_t> readFully(MutableBytes buffer, _qvIoParams& io, LogBase& log);

  [[nodiscard]] bool readToEnd(DataBuffer& appendTo, _qvIoParams& io, LogBase& log);
  [[nodiscard]] bool copyToOutput(_qvOutput& output, _qvIoParams& io, LogBase& log);

  // Fails when the source ends first.
  [[nodiscard]] bool copyNToOutput(_qvOutput& output, uint64_t count, _qvIoParams& io, LogBase& log);

  // Passes over bytes, unseen by the count, the observer and the transform. Meeting the end is no failure.
  [[nodiscard]] bool discardBytes(uint64_t count, _qvIoParams& io, LogBase& log);

  // Some sources learn of their end only from a read that finds nothing: loops ask the reads, not this.
  virtual bool endOfStream() const = 0;

  // Nothing where a source cannot tell, as with a pipe.
  virtual std::optional<uint64_t> getSize() const { return std::nullopt; }
  virtual std::optional<uint64_t> getPosition() const { return std::nullopt; }

  // Only a source that knows its position can seek.
  [[nodiscard]] virtual bool seekAbsolute(uint64_t position, LogBase& log);
  [[nodiscard]] bool seekRelative(int64_t offset, LogBase& log);
  [[nodiscard]] bool rewind(LogBase& log) { return seekAbsolute(0, log); }

  // Seeks to just after the next four bytes that, read as little-endian, equal `marker`; else to the end.
  [[nodiscard]] bool scanPastMarker32(uint32_t marker, _qvIoParams& io, LogBase& log);

  uint64_t getNumBytesRead() const { return m_bytesRead; }

  // Makes the bytes read count toward `PercentDone`. Set it on one end of an operation only.
  void setProgressMode(bool countsAsProgress) { m_countsAsProgress = countsAsProgress; }

  // The transform is borrowed; null detaches it.
  void setTransform(DataTransform* transform) { m_transform = transform; }
  void setObserver(ByteObserver observer) { m_observer = std::move(observer); }

protected:
  // The raw read into a buffer that is not empty: 0 only at the end, nothing on a failure, which it logs.
  virtual std::optional<size_t> _readSource(MutableBytes buffer, _qvIoParams& io, LogBase& log) = 0;

  // A source that holds its bytes in memory lends the next ones instead.
  virtual std::optional<ByteView> _lendBytes(size_t /*maxSize*/) { return std::nullopt; }

private:
  MutableBytes workBuffer(size_t size);
  std::optional<ByteView> rawChunk(size_t maxSize, _qvIoParams& io, LogBase& log);
  void account(ByteView bytes);
  bool mayContinue(size_t count, _qvIoParams& io, LogBase& log) const;

  std::unique_ptr<uint8_t[]> m_workBuffer;
  DataTransform* m_transform = nullptr;
  ByteObserver m_observer;
  uint64_t m_bytesRead = 0;
  bool m_countsAsProgress = false;
};

}  // namespace quorvan
