#include "runtime/method_frame.h"

namespace quorvan {

Failure MethodFrame::fail(std::string_view reason) {
  if (!reason.empty()) log().logError(reason);
  logSuccess(false);
  return {};
}

void MethodFrame::logSuccess(bool success) {
  if (!success && m_object.m_openFrames == 1) s_failedObject = &m_object;
  logOutcome(success);
}

void MethodFrame::logOutcome(bool success) {
  if (!success) return log().logError("Failed.");
  m_monitor.finishCall();
  log().logInfo("Success.");
}

void MethodFrame::logVerdict(bool matches) {
  if (!matches) logNo();
  logOutcome(true);
}

void MethodFrame::logNo() {
  log().logInfo("The answer is no.");
}

}  // namespace quorvan
