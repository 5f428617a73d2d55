#include "runtime/method_frame.h"

#include "runtime/state_epoch.h"

namespace quorvan {

MethodFrame::MethodFrame(ClsBase& object, std::string_view method, ProgressEvent* events,
                         _qvErrorLog::Preamble preamble, bool readsOnly)
    : m_object{object},
      m_lock{object},
      m_monitor{events, static_cast<uint32_t>(object.get_HeartbeatMs()),
                static_cast<uint32_t>(object.get_PercentDoneScale())},
      m_readsOnly{readsOnly} {
  if (!m_readsOnly) StateEpoch::enterChange();
  _qvLogger& log = object.m_log;
  if (object.m_openFrames > 0) {
    log.enterContext(method);
  } else {
    log.enterMethod(method, preamble);
    log.clearLastJsonData();
    log.setAbortCurrent(false);
  }
  ++object.m_openFrames;
}

MethodFrame::~MethodFrame() {
  // Still under the lock, so that whoever takes it next sees the change.
  if (!m_readsOnly) StateEpoch::leaveChange();
  if (--m_object.m_openFrames == 0) {
    m_object.m_log.leaveMethod();
  } else {
    log().leaveContext();
  }
}

Failure MethodFrame::fail(std::string_view reason) {
  if (!reason.empty()) log().logError(reason);
  logSuccess(false);
  return {};
}

void MethodFrame::logSuccess(bool success) {
  if (!success) return log().logError("Failed.");
  m_monitor.consumeRemaining();
  log().logInfo("Success.");
}

}  // namespace quorvan
