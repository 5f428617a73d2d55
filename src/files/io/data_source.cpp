#include "files/io/data_source.h"

#include <algorithm>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "files/io/output.h"

namespace quorvan {

_qvDataSource::~_qvDataSource() = default;

std::optional<ByteView> _qvDataSource::nextChunk(uint64_t maxSize, _qvIoParams& io, LogBase& log) {
  const size_t size = std::min<uint64_t>(maxSize, chunkSize);

  // A transform works in place, so it needs a copy.
  if (const std::optional<ByteView> lent = m_transform ? std::nullopt : _lendBytes(size)) {
    account(*lent);
    return mayContinue(lent->size(), io, log) ? lent : std::nullopt;
  }

  const MutableBytes buffer = workBuffer(size);
  const std::optional<size_t> count = readSource(buffer, io, log);
  if (!count) return std::nullopt;
  return buffer.first(*count);
}

std::optional<size_t> _qvDataSource::readSource(MutableBytes buffer, _qvIoParams& io, LogBase& log) {
  if (buffer.empty()) return 0;

  const std::optional<size_t> count = _readSource(buffer, io, log);
  if (!count || *count == 0) return count;

  account(buffer.first(*count));
  if (m_transform && !m_transform->decryptInPlace(buffer.first(*count), log)) {
    return log.fail("transform/decode failed.");
  }
  return mayContinue(*count, io, log) ? count : std::nullopt;
}

std::optional<size_t> _qvDataSource::readFully(MutableBytes buffer, _qvIoParams& io, LogBase& log) {
  size_t filled = 0;
  while (const std::optional<size_t> count = readSource(buffer.subspan(filled), io, log)) {
    if (*count == 0) return filled;
    filled += *count;
  }
  return std::nullopt;
}

bool _qvDataSource::readToEnd(DataBuffer& appendTo, _qvIoParams& io, LogBase& log) {
  const auto append = [&](ByteView chunk) {
    appendTo.append(chunk);
    return true;
  };
  return forEachChunk(append, io, log);
}

bool _qvDataSource::copyToOutput(_qvOutput& output, _qvIoParams& io, LogBase& log) {
  while (const std::optional<ByteView> chunk = nextChunk(chunkSize, io, log)) {
    if (chunk->empty()) return true;
    if (!output.writeBytes(*chunk, io, log)) return log.fail("Failed to write data to output.");
  }
  return log.fail(io.isAborted(log) ? "Copy-to-output aborted in application event callback."
                                    : "Failed to read more from data source.");
}

bool _qvDataSource::copyNToOutput(_qvOutput& output, uint64_t count, _qvIoParams& io, LogBase& log) {
  while (count > 0) {
    const std::optional<ByteView> chunk = nextChunk(count, io, log);
    if (!chunk && io.isAborted(log)) return log.fail("Input aborted by application callback.");
    if (!chunk || chunk->empty()) return log.fail("Data source did not contain the full amount expected.");
    if (!output.writeBytes(*chunk, io, log)) return log.fail("Failed to write data to output.");
    count -= chunk->size();
  }
  return true;
}

bool _qvDataSource::discardBytes(uint64_t count, _qvIoParams& io, LogBase& log) {
  const std::optional<uint64_t> position = getPosition();
  if (const std::optional<uint64_t> size = getSize(); position && size && *position <= *size) {
    return seekAbsolute(*position + std::min(count, *size - *position), log);
  }

  while (count > 0) {
    const std::optional<ByteView> chunk = rawChunk(std::min<uint64_t>(count, chunkSize), io, log);
    if (!chunk || chunk->empty()) return chunk.has_value();
    count -= chunk->size();
  }
  return true;
}

bool _qvDataSource::seekAbsolute(uint64_t, LogBase& log) {
  return log.fail("This data source cannot seek.");
}

bool _qvDataSource::seekRelative(int64_t offset, LogBase& log) {
  const std::optional<uint64_t> position = getPosition();
  int64_t target = 0;
  if (!position || __builtin_add_overflow(*position, offset, &target)) {
    return log.fail("Failed to seek to relative offset in file");
  }
  return seekAbsolute(std::max<int64_t>(target, 0), log);
}

bool _qvDataSource::scanPastMarker32(uint32_t marker, _qvIoParams& io, LogBase& log) {
  uint32_t lastFour = 0;
  uint64_t seen = 0;
  while (const std::optional<ByteView> chunk = rawChunk(chunkSize, io, log)) {
    if (chunk->empty()) break;

    auto unseen = static_cast<int64_t>(chunk->size());
    for (const uint8_t byte : *chunk) {
      lastFour = lastFour >> 8 | uint32_t{byte} << 24;
      --unseen;
      if (++seen >= sizeof marker && lastFour == marker) return seekRelative(-unseen, log);
    }
  }
  return false;
}

MutableBytes _qvDataSource::workBuffer(size_t size) {
  if (!m_workBuffer) m_workBuffer = std::make_unique_for_overwrite<uint8_t[]>(chunkSize);
  return {m_workBuffer.get(), size};
}

std::optional<ByteView> _qvDataSource::rawChunk(size_t maxSize, _qvIoParams& io, LogBase& log) {
  if (io.abortCheck(log)) return log.fail("Source read aborted by application callback.");
  if (const std::optional<ByteView> lent = _lendBytes(maxSize)) return lent;

  const MutableBytes buffer = workBuffer(maxSize);
  const std::optional<size_t> count = _readSource(buffer, io, log);
  if (!count) return std::nullopt;
  return buffer.first(*count);
}

void _qvDataSource::account(ByteView bytes) {
  m_bytesRead += bytes.size();
  if (m_observer && !bytes.empty()) m_observer(bytes);
}

bool _qvDataSource::mayContinue(size_t count, _qvIoParams& io, LogBase& log) const {
  if (count == 0) return true;

  const bool aborted = m_countsAsProgress ? io.consumeProgress(count, log) : io.abortCheck(log);
  if (aborted) return log.fail("Source read aborted by application callback.");
  return true;
}

}  // namespace quorvan
