#include "files/io/output.h"

#include <algorithm>

#include "core/log_base.h"

namespace quorvan {
namespace {

constexpr size_t transformPieceSize = 32 * 1024;
constexpr std::string_view cannotSeek = "This output cannot seek.";

}  // namespace

_qvOutput::~_qvOutput() = default;

bool _qvOutput::writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) {
  if (bytes.empty()) return true;

  const bool written = m_transform ? writeTransformed(bytes, io, log) : writeAccounted(bytes, io, log);
  if (!written) m_writeFailed = true;
  return written;
}

bool _qvOutput::seekAbsolute(uint64_t, LogBase& log) {
  return log.fail(cannotSeek);
}

bool _qvOutput::seekToEnd(LogBase& log) {
  return log.fail(cannotSeek);
}

bool _qvOutput::resetOutput(LogBase& log) {
  if (m_bytesWritten > 0) return log.fail("This output cannot take back what was written.");
  return true;
}

bool _qvOutput::writeTransformed(ByteView bytes, _qvIoParams& io, LogBase& log) {
  uint8_t work[transformPieceSize];
  while (!bytes.empty()) {
    const MutableBytes piece{work, std::min(bytes.size(), sizeof work)};
    copyBytes(bytes.first(piece.size()), work);
    bytes = bytes.subspan(piece.size());

    if (!m_transform->encryptInPlace(piece, log)) return log.fail("transform/encode failed.");
    if (!writeAccounted(piece, io, log)) return log.fail("Failed to write encoded bytes.");
  }
  return true;
}

bool _qvOutput::writeAccounted(ByteView bytes, _qvIoParams& io, LogBase& log) {
  if (m_observer) m_observer(bytes);
  if (!_writeBytes(bytes, io, log)) return log.fail("Failed to write bytes.");
  m_bytesWritten += bytes.size();

  const bool aborted = m_countsAsProgress ? io.consumeProgress(bytes.size(), log) : io.abortCheck(log);
  if (aborted) return log.fail("Output aborted by application callback.");
  return true;
}

}  // namespace quorvan
