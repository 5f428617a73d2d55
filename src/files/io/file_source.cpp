#include "files/io/file_source.h"

#include "core/log_base.h"

namespace quorvan {

bool _qvFileDataSource::openDataSourceFile(std::string_view path, LogBase& log) {
  m_atEnd = false;
  if (!m_file.openRegularForRead(path, log)) return log.fail("Failed to open file data source.");
  return true;
}

bool _qvFileDataSource::openAnySourceFile(std::string_view path, LogBase& log) {
  m_atEnd = false;
  if (!m_file.openForRead(path, log)) return log.fail("Failed to open file data source.");
  return true;
}

std::optional<uint64_t> _qvFileDataSource::getSize() const {
  const std::optional<platform::FileStatus> status = getStatus();
  if (!status || status->kind != platform::FileKind::Regular) return std::nullopt;
  return status->size;
}

std::optional<uint64_t> _qvFileDataSource::getPosition() const {
  LogNull quiet;
  return m_file.getFilePosition(quiet);
}

bool _qvFileDataSource::seekAbsolute(uint64_t position, LogBase& log) {
  if (!m_file.setFilePointerAbsolute(position, log)) return false;

  m_atEnd = false;
  return true;
}

std::optional<size_t> _qvFileDataSource::_readSource(MutableBytes buffer, _qvIoParams&, LogBase& log) {
  if (m_atEnd) return 0;

  const std::optional<size_t> count = m_file.readBytes(buffer, log);
  m_atEnd = count && *count < buffer.size();
  return count;
}

}  // namespace quorvan
