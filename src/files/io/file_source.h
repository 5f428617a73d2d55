#pragma once

#include "core/data_buffer.h"
#include "files/io/data_source.h"
#include "files/io/file_handle.h"

namespace quorvan {

// The number of bytes that an open file holds. The system's size is not trusted where it may be wrong: a
// regular file that claims fewer bytes than a chunk (those of /proc claim 0, those of /sys a page) is
// counted by reading it to its end, up to `_qvFileDataSource::maxHeldSize`. A pipe or a device keeps the size
// that the system gives.
[[nodiscard]] std::optional<uint64_t> measuredFileSize(QuorvanHandle& file, LogBase& log);

// Whether `now` is the file that `measured` was taken of, neither written nor changed in size or status
// since. False with a log line.
[[nodiscard]] bool keptAsMeasured(const platform::FileStatus& measured, const platform::FileStatus& now,
                                  LogBase& log);

// A source over a file. It reads on to the real end, whatever size the file claims.
class _qvFileDataSource final : public _qvDataSource {
public:
  // Only a regular file, or a link to one: a pipe, a socket or a device at the name is refused at once with
  // a log line, so that nothing waits on a writer that never comes or reads without end.
  [[nodiscard]] bool openDataSourceFile(std::string_view path, LogBase& log);
  // Whatever stands at the name, a pipe too, read as it comes: for a member that sends a file without a size.
  [[nodiscard]] bool openAnySourceFile(std::string_view path, LogBase& log);
  void closeFile() {
    m_file = {};
    m_measured.reset();
    m_held.clearWithDeallocate();
    m_holds = false;
  }

  // The number of bytes the open file holds, for a member that must give it before the data (a header, a
  // command). The system's size is not trusted where it may be wrong: a file that claims fewer than
  // `chunkSize` bytes (those of /proc claim 0, those of /sys a page) is read to its end first, into memory
  // and up to `maxHeldSize` (past it the call fails with a log line), and the reads then come from there. A
  // larger file keeps being read from the disk. `keptItsSize` tells afterwards whether the file is still the
  // one that was measured, as it stood then: the system gives the size that it gave before the read, and
  // the same file, not written since (a file written over in place at its own size is caught by its times).
  [[nodiscard]] std::optional<uint64_t> measureSize(LogBase& log);
  [[nodiscard]] bool keptItsSize(uint64_t measured, LogBase& log) const;
  // For a member that sends whatever stands at the name: a regular file is measured, a pipe or a device is
  // not, and the second is true for it.
  [[nodiscard]] bool measureIfRegular(std::optional<uint64_t>& size, LogBase& log);
  [[nodiscard]] bool keptItsSize(std::optional<uint64_t> measured, LogBase& log) const {
    return !measured || keptItsSize(*measured, log);
  }
  static constexpr size_t maxHeldSize = size_t{64} * 1024 * 1024;

  // Why the last open failed.
  OpenError getOpenError() const { return m_file.getOpenError(); }
  std::error_code getSystemError() const { return m_file.getSystemError(); }

  // Size, times and permissions of the open file.
  std::optional<platform::FileStatus> getStatus() const { return m_file.getStatus(); }

  bool endOfStream() const override { return m_atEnd || !m_file.isHandleOpen(); }
  std::optional<uint64_t> getSize() const override;
  std::optional<uint64_t> getPosition() const override;
  bool seekAbsolute(uint64_t position, LogBase& log) override;

private:
  std::optional<size_t> _readSource(MutableBytes buffer, _qvIoParams& io, LogBase& log) override;

  QuorvanHandle m_file;
  bool m_atEnd = false;
  // The file's bytes, once `measureSize` has read them.
  DataBuffer m_held;
  size_t m_heldPosition = 0;
  uint64_t m_claimedSize = 0;
  bool m_holds = false;
  // The file as the system gave it at the measure.
  std::optional<platform::FileStatus> m_measured;
};

}  // namespace quorvan
