/*
 * Reads a file as a data source and finds how many bytes it really holds, since the system's
 * figure may be wrong for small files. After an open, `measureSize` may move a small file's whole
 * content into memory; from then on size, position, seeks and reads are answered from that copy
 * instead of the handle. `keptItsSize` belongs after the reading, as it compares the file's
 * present status with the one taken at the measure. `measuredFileSize` does the counting for a
 * bare handle and keeps no bytes.
 */
#include "files/io/file_source.h"

#include <algorithm>

#include "core/log_base.h"

namespace quorvan {

// The count reads from where the file stands and returns there, so that it may be taken at any time.
std::optional<uint64_t> measuredFileSize(QuorvanHandle& file, LogBase& log) {
  const std::optional<platform::FileStatus> status = file.getStatus();
  // Without a status, too, the handle's own size call decides.
  if (!status || status->kind != platform::FileKind::Regular || status->size >= _qvDataSource::chunkSize)
    return file.getFileSize64(log);

  const std::optional<uint64_t> position = file.getFilePosition(log);
  if (!position || !file.setFilePointerAbsolute(0, log)) return log.fail("Failed to seek in the file.");
  DataBuffer chunk;
  const MutableBytes room = chunk.extend(_qvDataSource::chunkSize);
  uint64_t count = 0;
  // The outcome is held back, so that the position is restored after a failed count as well.
  const bool counted = [&]() -> bool {
    for (;;) {
      const std::optional<size_t> read = file.readBytes(room, log);
      if (!read) return log.fail("Failed to read the file.");
      if (*read == 0) return true;
      count += *read;
      // Exactly 64 MiB still passes; one byte more fails.
      if (count > _qvFileDataSource::maxHeldSize) {
        return log.fail("The file holds more bytes than it claims, more than can be counted.", "maxSize",
                        static_cast<int64_t>(_qvFileDataSource::maxHeldSize));
      }
    }
  }();
  if (!file.setFilePointerAbsolute(*position, log))
    return log.fail("Failed to return to the file's position.");
  if (!counted) return std::nullopt;
  if (count != status->size) {
    log.logInfo(
        "The file holds another number of bytes than the system gives for it: its bytes are counted.");
    log.logDataLong("claimedSize", static_cast<int64_t>(status->size));
    log.logDataLong("size", static_cast<int64_t>(count));
  }
  return count;
}

bool keptAsMeasured(const platform::FileStatus& measured, const platform::FileStatus& now, LogBase& log) {
  if (now.isUnchangedSince(measured)) return true;
  log.logError("The file was written, or its status changed, while it was read.");
  log.logDataLong("size", static_cast<int64_t>(now.size));
  log.logDataLong("modifiedNanosBefore", measured.modifiedNanos);
  log.logDataLong("modifiedNanos", now.modifiedNanos);
  log.logDataLong("changedNanosBefore", measured.changedNanos);
  log.logDataLong("changedNanos", now.changedNanos);
  return false;
}

bool _qvFileDataSource::openDataSourceFile(std::string_view path, LogBase& log) {
  // The former file is gone even if this open fails. `closeFile` leaves `m_atEnd` alone, so it is
  // cleared here: left set, every read of the new file would give 0 bytes.
  closeFile();
  m_atEnd = false;
  if (!m_file.openRegularForRead(path, log)) return log.fail("Failed to open file data source.");
  return true;
}

bool _qvFileDataSource::openAnySourceFile(std::string_view path, LogBase& log) {
  closeFile();
  m_atEnd = false;
  if (!m_file.openForRead(path, log)) return log.fail("Failed to open file data source.");
  return true;
}

std::optional<uint64_t> _qvFileDataSource::measureSize(LogBase& log) {
  if (m_holds) return m_held.size();
  // Taken before the first read, so that a write during the read shows up in `keptItsSize`.
  m_measured = getStatus();
  const std::optional<uint64_t> claimed = getSize();
  if (!m_measured || !claimed) return log.fail("Unable to get file size.");
  if (*claimed >= chunkSize) return claimed;
  // The copy must begin at the file's first byte, because `m_heldPosition` serves as the position
  // in the file.
  const std::optional<uint64_t> position = getPosition();
  if (!position || *position != 0) return log.fail("The file was read before its size was measured.");

  DataBuffer held;
  for (;;) {
    const std::optional<size_t> count = m_file.readBytes(held.extend(chunkSize), log);
    if (!count) return log.fail("Failed to read the file.");
    // Each pass adds a full chunk and gives back what was not filled: after a read of 100 bytes,
    // `chunkSize` - 100 go, and at the end of the file the whole chunk.
    held.shorten(chunkSize - *count);
    if (*count == 0) break;
    if (held.size() > maxHeldSize) {
      return log.fail("The file holds more bytes than it claims, more than can be counted in memory.",
                      "maxSize", static_cast<int64_t>(maxHeldSize));
    }
  }
  if (held.size() != *claimed) {
    log.logInfo(
        "The file holds another number of bytes than the system gives for it: its bytes are counted.");
    log.logDataLong("claimedSize", static_cast<int64_t>(*claimed));
    log.logDataLong("size", static_cast<int64_t>(held.size()));
  }
  m_held = std::move(held);
  // Kept beside the real count: a file that claims 0 and holds 1200 bytes returns 1200 here, while
  // `keptItsSize` compares 0 with the system's size.
  m_claimedSize = *claimed;
  m_heldPosition = 0;
  m_holds = true;
  m_atEnd = false;
  return m_held.size();
}

bool _qvFileDataSource::measureIfRegular(std::optional<uint64_t>& size, LogBase& log) {
  size.reset();
  const std::optional<platform::FileStatus> status = getStatus();
  // True with `size` empty means that there is no size to give; false comes only from a failed
  // measure.
  if (!status || status->kind != platform::FileKind::Regular) return true;
  size = measureSize(log);
  return size.has_value();
}

bool _qvFileDataSource::keptItsSize(uint64_t measured, LogBase& log) const {
  // A held file is judged by the size that the system gave for it before it was read, which a file of /proc
  // keeps at 0.
  const std::optional<platform::FileStatus> status = getStatus();
  if (!status || status->size != (m_holds ? m_claimedSize : measured))
    return log.fail("The file changed its size while it was read.");
  // Without an earlier `measureSize` there is no status to compare, and the size alone decides.
  return !m_measured || keptAsMeasured(*m_measured, *status, log);
}

std::optional<uint64_t> _qvFileDataSource::getSize() const {
  if (m_holds) return m_held.size();
  const std::optional<platform::FileStatus> status = getStatus();
  if (!status || status->kind != platform::FileKind::Regular) return std::nullopt;
  return status->size;
}

std::optional<uint64_t> _qvFileDataSource::getPosition() const {
  if (m_holds) return m_heldPosition;
  LogNull quiet;
  return m_file.getFilePosition(quiet);
}

bool _qvFileDataSource::seekAbsolute(uint64_t position, LogBase& log) {
  if (m_holds) {
    // The end itself is a valid place, where the next read gives 0 bytes. The check also keeps the
    // cast below from losing bits.
    if (position > m_held.size()) return log.fail("Cannot seek past the end of the file.");
    m_heldPosition = static_cast<size_t>(position);
    m_atEnd = false;
    return true;
  }
  if (!m_file.setFilePointerAbsolute(position, log)) return false;

  m_atEnd = false;
  return true;
}

std::optional<size_t> _qvFileDataSource::_readSource(MutableBytes buffer, _qvIoParams&, LogBase& log) {
  if (m_atEnd) return 0;
  if (m_holds) {
    const size_t count = std::min(buffer.size(), m_held.size() - m_heldPosition);
    std::copy_n(m_held.view().data() + m_heldPosition, count, buffer.data());
    m_heldPosition += count;
    // The end is noted only by a read that falls short, as for the handle below: with 100 bytes
    // left, a buffer of 100 is filled and the next read gives 0 and sets it.
    m_atEnd = m_heldPosition == m_held.size() && count < buffer.size();
    return count;
  }

  const std::optional<size_t> count = m_file.readBytes(buffer, log);
  // A failed read does not count as the end.
  m_atEnd = count && *count < buffer.size();
  return count;
}

}  // namespace quorvan
