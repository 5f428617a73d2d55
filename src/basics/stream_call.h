#pragma once

#include <utility>

#include "basics/cls_stream.h"
#include "runtime/progress_monitor.h"

namespace quorvan {

// The frame of a stream method that may wait. Unlike MethodFrame it holds no lock, so that one thread can
// read while another writes: it logs to a side log, which becomes the object's own when the method ends.
class StreamCall final : public _qvIoParams {
public:
  StreamCall(ClsStream& stream, _qvLogger& sideLog, std::string_view method, ProgressEvent* events,
             _qvErrorLog::Preamble preamble = _qvErrorLog::Preamble::VersionOnly);
  ~StreamCall() override;

  LogBase& log() { return m_log; }

  // Logs "Success." or "Failed." and hands back the result.
  template <class Result>
  Result finish(Result result) {
    logSuccess(static_cast<bool>(result));
    return result;
  }

  // `AbortCurrent` is set on the object's own log, where the monitor would not see it.
  bool abortCheck(LogBase& log) override;

  // Whether this call's last read timed out. `ReadFailReason` may tell of another thread's.
  bool takeTimedOut() { return std::exchange(m_isTimedOut, false); }
  void setTimedOut() override { m_isTimedOut = true; }

private:
  void logSuccess(bool success);

  ClsStream& m_stream;
  _qvLogger& m_log;
  ProgressMonitor m_monitor;
  bool m_isTimedOut = false;
};

}  // namespace quorvan
