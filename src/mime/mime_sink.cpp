/*
 * Carries MIME text to a string, which takes each piece at once, or to an output, which gets it
 * through a buffer of at most 64 KiB. With stuffing on, text passes the dot-stuffer first. A
 * failed output write sticks, so callers learn of a late one only from the closing flush.
 */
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
  // What is pending goes first to keep the bytes in order: with 60 KiB pending, a 10 KiB piece
  // sends the 60 and then waits alone.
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
  if (!m_dotStuffing) return append(piece, log);
  m_stuffed.clear();
  m_stuffer.feed(piece, m_stuffed);
  return append(m_stuffed, log);
}

bool MimeSink::endData(LogBase& log) {
  if (m_failed) return false;
  const bool atLineStart = m_stuffer.atLineStart();
  m_stuffed.clear();
  m_stuffer.finish(m_stuffed);
  // Goes through append, not write, since stuffing would double the terminator's dot.
  if (!append(m_stuffed, log) || !append(atLineStart ? ".\r\n" : "\r\n.\r\n", log)) return false;
  m_stuffer = {};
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
