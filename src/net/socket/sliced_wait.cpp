#include "net/socket/sliced_wait.h"

#include <algorithm>

#include "net/socket/socket_params.h"
#include "platform/clock.h"
#include "runtime/progress_monitor.h"

namespace quorvan {
namespace {

// `AbortCurrent` and a task's cancellation are noticed within the longest slice.
constexpr uint32_t shortestSliceMs = 50;
constexpr uint32_t longestSliceMs = 66;

}  // namespace

SlicedWait::SlicedWait(uint32_t timeoutMs, SocketParams& sp, uint32_t defaultMs)
    : m_sp{sp},
      m_deadlineMs{timeoutMs == pollOnly ? 0
                                         : platform::monotonicMs() + (timeoutMs ? timeoutMs : defaultMs)} {
  if (sp.deadlineMs != 0) m_deadlineMs = std::min(m_deadlineMs, sp.deadlineMs);
}

uint32_t SlicedWait::nextSliceMs() const {
  const bool hasHeartbeat = m_sp.progressMonitor && m_sp.progressMonitor->getHeartbeatMs() != 0;
  const uint64_t remaining = m_deadlineMs - std::min(m_deadlineMs, platform::monotonicMs());
  return std::min<uint64_t>(remaining, hasHeartbeat ? shortestSliceMs : longestSliceMs);
}

bool SlicedWait::mayGoOn(LogBase& log) {
  if (platform::monotonicMs() < m_deadlineMs) return !m_sp.abortCheck(log);

  m_sp.timedOut = true;
  return false;
}

}  // namespace quorvan
