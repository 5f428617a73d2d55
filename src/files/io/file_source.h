#pragma once

#include "files/io/data_source.h"
#include "files/io/file_handle.h"

namespace quorvan {

// A source over a file. It reads on to the real end, whatever size the file claims.
class _qvFileDataSource final : public _qvDataSource {
public:
  // Only a regular file, or a link to one: a pipe, a socket or a device at the name is refused at once with
  // a log line, so that nothing waits on a writer that never comes or reads without end.
  [[nodiscard]] bool openDataSourceFile(std::string_view path, LogBase& log);
  // Whatever stands at the name, a pipe too, read as it comes: for a member that sends a file without a size.
  [[nodiscard]] bool openAnySourceFile(std::string_view path, LogBase& log);
  void closeFile() { m_file = {}; }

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
};

}  // namespace quorvan
