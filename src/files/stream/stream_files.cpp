#include "files/stream/stream_files.h"

#include <algorithm>

#include "core/log_base.h"
#include "files/io/file_source.h"

namespace quorvan {

std::shared_ptr<StreamSourceFile> StreamSourceFile::open(const SourceFileChoice& choice, LogBase& log) {
  auto source = std::make_shared<StreamSourceFile>();
  if (!source->m_file.openForRead(choice.path, log)) return log.fail("Failed to open file data source.");

  const std::optional<uint64_t> size = measuredFileSize(source->m_file, log);
  if (!size) return nullptr;
  if (const std::optional<platform::FileStatus> status = source->m_file.getStatus();
      status && status->kind == platform::FileKind::Regular)
    source->m_opened = status;

  const uint64_t partSize = choice.partSize > 0 ? static_cast<uint64_t>(choice.partSize) : UINT64_MAX;
  const uint64_t offset = static_cast<uint64_t>(choice.part) * static_cast<uint64_t>(choice.partSize);
  source->m_bytesLeft = std::min(*size - std::min(offset, *size), partSize);
  source->m_limit = *size == 0 && offset == 0 ? partSize : source->bytesLeft();

  if (offset > 0 && !source->hasEnded() && !source->m_file.setFilePointerAbsolute(offset, log)) {
    return log.fail("Failed to skip forward to source file part.");
  }
  return source;
}

StreamFailure StreamSourceFile::read(DataBuffer& out, size_t maxSize, LogBase& log) {
  const std::lock_guard lock{m_mutex};
  const uint64_t wanted = std::min<uint64_t>(maxSize, m_limit);
  const std::optional<size_t> count = m_file.readUpTo(wanted, out, log);
  if (!count) return StreamFailure::Other;

  m_limit = *count < wanted ? 0 : m_limit - wanted;
  m_bytesLeft = std::min(m_limit.load(), m_bytesLeft.load());
  return *count == 0 ? StreamFailure::Ended : StreamFailure::None;
}

bool StreamSourceFile::keptItsSize(LogBase& log) {
  const std::lock_guard lock{m_mutex};
  if (!m_opened) return true;
  const std::optional<platform::FileStatus> status = m_file.getStatus();
  if (!status || status->size != m_opened->size)
    return log.fail("The file changed its size while it was read.");
  return keptAsMeasured(*m_opened, *status, log);
}

bool StreamSinkFile::write(ByteView bytes, _qvIoParams& io, LogBase& log) {
  const std::lock_guard lock{m_mutex};
  if (m_isClosed) return log.fail("Stream already closed.");

  return (m_file.isOpen() || open(log)) && m_file.writeBytes(bytes, io, log);
}

bool StreamSinkFile::open(LogBase& log) {
  switch (m_mode) {
    case Mode::InPlace: return m_file.createInPlace(m_path, log);
    case Mode::Append: return m_file.openForAppend(m_path, log);
    case Mode::WholeOnly: return m_file.create(m_path, log);
  }
  return false;
}

bool StreamSinkFile::close(bool isComplete, LogBase& log) {
  const std::lock_guard lock{m_mutex};
  m_isClosed = true;
  if (!m_file.isOpen()) return true;
  if (isComplete || m_mode != Mode::WholeOnly) return m_file.commit(log);

  m_file.abandon();
  log.logInfo("The sink file keeps its earlier content.");
  return true;
}

}  // namespace quorvan
