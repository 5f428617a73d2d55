#include "runtime/progress_monitor.h"

#include <algorithm>

#include "core/log_base.h"
#include "platform/clock.h"
#include "runtime/progress_event.h"

namespace quorvan {
namespace {

std::atomic<bool> tasksFinalizing = false;
std::atomic<bool> processEnding = false;

}  // namespace

void ProgressMonitor::startClock() {
  m_lastCallbackMs = platform::monotonicMs();
}

void ProgressMonitor::setTasksFinalizing(bool finalizing) {
  tasksFinalizing = finalizing;
}

void ProgressMonitor::setProcessEnding() {
  processEnding = true;
}

void ProgressMonitor::progressReset(int64_t total) {
  if (m_walk) return;
  m_total = std::max<int64_t>(total, 0);
  m_consumed = 0;
  m_lastPercent = 0;
  m_aborted = false;
  if (m_resumePoint != 0) advanceTo(m_resumePoint);
}

bool ProgressMonitor::consumeProgress(int64_t amount, LogBase& log) {
  const bool rose =
      m_percentUpdatesOn && advanceTo(m_consumed + std::clamp<int64_t>(amount, 0, getAmountRemaining()));
  if (!rose && m_events && m_heartbeatMs != 0 && platform::monotonicMs() - m_lastCallbackMs > m_heartbeatMs) {
    heartbeatAbortCheck();
  }
  return isAborted(log);
}

void ProgressMonitor::consumeProgressNoHeartbeat(int64_t amount) {
  if (m_percentUpdatesOn) advanceTo(m_consumed + std::clamp<int64_t>(amount, 0, getAmountRemaining()));
}

bool ProgressMonitor::setAmountConsumed(int64_t amount) {
  advanceTo(amount);
  return m_aborted;
}

void ProgressMonitor::consumeRemaining() {
  if (m_walk) return;
  consumeProgressNoHeartbeat(getAmountRemaining());
  if (m_holdBackFinal && m_events) m_events->PercentDone(m_scale);
}

void ProgressMonitor::beginWalk(int64_t total) {
  m_total = std::max<int64_t>(total, 0);
  m_consumed = 0;
  m_lastPercent = 0;
  m_walk = true;
}

void ProgressMonitor::passOver(int64_t amount) {
  m_consumed += std::clamp<int64_t>(amount, 0, getAmountRemaining());
}

void ProgressMonitor::finishWalk() {
  if (!m_walk) return;
  m_walk = false;
  m_consumed = m_total;
  m_lastPercent = m_scale;
  if (m_events) (void)m_events->PercentDone(m_scale);
}

bool ProgressMonitor::abortCheck(LogBase& log) {
  if (isAborted(log)) return true;

  const bool first = m_lastHeartbeatMs == 0;
  if (m_events && m_heartbeatMs != 0 &&
      (first || platform::monotonicMs() - m_lastHeartbeatMs >= m_heartbeatMs)) {
    heartbeatAbortCheck();
  }
  // An AbortCurrent that the callback set is taken with its answer, so that it reads false again.
  return isAborted(log);
}

bool ProgressMonitor::isAborted(LogBase& log) {
  if (isAsync() && tasksFinalizing) {
    log.logInfo("Aborting async method call because the thread pool is being finalized.");
    return true;
  }
  if (isAsync() && processEnding) {
    log.logInfo("Aborting async method call because the process is exiting.");
    return true;
  }
  if (log.getAbortCurrent()) {
    log.setAbortCurrent(false);
    m_aborted = true;
  }
  return m_aborted || (m_events && m_events->isAbortRequested());
}

bool ProgressMonitor::isAsync() const {
  return m_events && m_events->isAsync();
}

bool ProgressMonitor::listensToPercentDone() const {
  return m_events && m_events->listensToPercentDone();
}

void ProgressMonitor::progressInfo(std::string_view name, std::string_view value) {
  if (m_events) m_events->ProgressInfo(name, value);
}

void ProgressMonitor::progressInfoInt64(std::string_view name, int64_t value) {
  if (m_events) m_events->ProgressInfo(name, std::to_string(value));
}

void ProgressMonitor::textData(std::string_view text) {
  if (m_events) m_events->TextData(text);
}

void ProgressMonitor::binaryData(ByteView bytes) {
  if (m_events && !bytes.empty()) m_events->BinaryData(bytes);
}

uint32_t ProgressMonitor::percentFromAmounts() const {
  // Rounded down in 128 bits, which cannot overflow: the full scale comes only with the last unit, so that a
  // listener told 100 percent knows that all has gone.
  __extension__ using Wide = unsigned __int128;
  const Wide product = static_cast<Wide>(m_scale) * static_cast<uint64_t>(m_consumed);
  return static_cast<uint32_t>(product / static_cast<uint64_t>(m_total));
}

// Returns whether the percentage rose.
bool ProgressMonitor::advanceTo(int64_t consumed) {
  m_consumed = std::clamp<int64_t>(consumed, 0, m_total);
  if (!m_events || m_total == 0) return false;

  const uint32_t percent = percentFromAmounts();
  if (percent <= m_lastPercent) return false;

  m_lastPercent = percent;
  m_lastCallbackMs = platform::monotonicMs();
  const bool heldBack = (m_holdBackFinal || m_walk) && percent == m_scale;
  if (!heldBack && m_events->PercentDone(percent)) m_aborted = true;
  return true;
}

void ProgressMonitor::heartbeatAbortCheck() {
  m_lastHeartbeatMs = m_lastCallbackMs = platform::monotonicMs();
  if (!m_aborted && m_events->AbortCheck()) m_aborted = true;
}

}  // namespace quorvan
