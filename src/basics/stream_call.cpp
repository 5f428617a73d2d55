/*
 * Brackets one stream call: construction counts it in `m_openCalls` and opens a log context,
 * destruction undoes both and hands the side log to the stream.
 */
#include "basics/stream_call.h"

namespace quorvan {

// The base receives the address of `m_monitor` before that member is constructed, so its
// constructor must not use the monitor.
StreamCall::StreamCall(ClsStream& stream, _qvLogger& sideLog, std::string_view method, ProgressEvent* events,
                       _qvErrorLog::Preamble preamble)
    : _qvIoParams{&m_monitor},
      m_stream{stream},
      m_log{sideLog},
      m_monitor{events, static_cast<uint32_t>(stream.get_HeartbeatMs()),
                static_cast<uint32_t>(stream.get_PercentDoneScale())} {
  // A request to abort that is meant for a call on another thread stays.
  if (m_stream.m_openCalls++ == 0) m_stream.put_AbortCurrent(false);
  m_log.enterMethod(method, preamble);
}

StreamCall::~StreamCall() {
  m_log.leaveContext();
  --m_stream.m_openCalls;

  const CritSecExitor lock{m_stream};
  m_stream.getLog().takeErrorLog(m_log);
}

bool StreamCall::abortCheck(LogBase& log) {
  if (m_stream.get_AbortCurrent()) {
    // Clearing the flag makes one request stop one call: of two open, the first to poll takes it.
    m_stream.put_AbortCurrent(false);
    m_monitor.requestAbort();
  }
  return m_monitor.abortCheck(log);
}

void StreamCall::logSuccess(bool success) {
  if (!success) return m_log.logError("Failed.");
  m_log.logInfo("Success.");
}

}  // namespace quorvan
