#include "net/http/download_file.h"

#include "core/log_base.h"
#include "files/fs/file_sys.h"
#include "net/http/body_decoding.h"

namespace quorvan {

DownloadFile::~DownloadFile() {
  if (!m_file.isOpen() || m_mode != Mode::Append) return;

  LogNull quiet;
  if (m_earlierSize) {
    static_cast<void>(m_file.handle().truncateAt(*m_earlierSize, quiet));
  } else {
    FileSys::deleteFile(m_file.getPath(), quiet);
  }
}

bool DownloadFile::open(std::string_view path, Mode mode, bool mayBeGzip, uint64_t maxSize, LogBase& log) {
  m_mode = mode;
  m_isSniffing = mayBeGzip;
  m_maxSize = maxSize;
  if (mode == Mode::Replace) return m_file.create(path, log);

  if (const auto status = FileSys::getStatus(path)) m_earlierSize = status->size;
  log.logInfo("opening for append.");
  return m_file.openForAppend(path, log);
}

bool DownloadFile::write(ByteView bytes, _qvIoParams& io, LogBase& log) {
  if (!m_isSniffing) return pass(bytes, io, log);

  m_start.append(bytes);
  if (m_start.size() < 2) return true;

  m_isSniffing = false;
  if (hasGzipMagic(m_start)) m_inflater.emplace(Framing::Gzip);
  return pass(m_start, io, log);
}

bool DownloadFile::pass(ByteView bytes, _qvIoParams& io, LogBase& log) {
  const auto store = [&](ByteView piece) {
    return checkResponseSize(m_file.getNumBytesWritten() + piece.size(), m_maxSize, log) &&
           m_file.writeBytes(piece, io, log);
  };
  if (!m_inflater) return store(bytes);
  return m_inflater->write(bytes, store, log) || log.fail("Failed to ungzip response body.");
}

bool DownloadFile::commit(_qvIoParams& io, LogBase& log) {
  if (m_isSniffing && !pass(m_start, io, log)) return false;
  if (m_inflater && !m_inflater->finish(log)) return log.fail("Failed to ungzip response body.");
  return m_file.commit(log);
}

}  // namespace quorvan
