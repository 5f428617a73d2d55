#include "mime/mime_sink.h"

#include "core/log_base.h"
#include "files/io/output.h"

namespace quorvan {
namespace {

// Small pieces (boundaries, headers) are gathered so that an output sees few writes.
constexpr size_t kPendingLimit = 64 * 1024;

}  // namespace

bool MimeSink::append(std::string_view piece, LogBase& log) {
  if (piece.empty()) return true;
  if (!m_output) {
    *m_text += piece;
    return true;
  }
  if (m_pending.size() + piece.size() <= kPendingLimit) {
    m_pending += piece;
    return true;
  }
  if (!flush(log)) return false;
  if (piece.size() < kPendingLimit) {
    m_pending += piece;
    return true;
  }
  if (!m_output->writeString(piece, *m_io, log)) m_failed = true;
  return !m_failed;
}

bool MimeSink::write(std::string_view piece, LogBase& log) {
  if (m_failed) return false;
  if (piece.empty()) return true;
  const bool endsLine = piece.back() == '\n';
  if (m_dotStuffing) {
    size_t from = 0;
    for (size_t at = 0; at < piece.size(); ++at) {
      const bool lineStart = at == 0 ? m_atLineStart : piece[at - 1] == '\n';
      if (!lineStart || piece[at] != '.') continue;
      if (!append(piece.substr(from, at - from), log) || !append(".", log)) return false;
      from = at;
    }
    piece.remove_prefix(from);
  }
  m_atLineStart = endsLine;
  return append(piece, log);
}

bool MimeSink::endData(LogBase& log) {
  if (m_failed || !append(m_atLineStart ? ".\r\n" : "\r\n.\r\n", log)) return false;
  m_atLineStart = true;
  return flush(log);
}

bool MimeSink::flush(LogBase& log) {
  if (m_failed) return false;
  if (!m_output || m_pending.empty()) return true;
  const bool ok = m_output->writeString(m_pending, *m_io, log);
  m_pending.clear();
  if (!ok) m_failed = true;
  return ok;
}

}  // namespace quorvan
