#pragma once

#include "runtime/event_historian.h"
#include "runtime/log/logger.h"

namespace quorvan {

// The state of the one call that an HTTP object may run on a thread of its own. That thread's closure holds
// the arguments and the result. Scripts have no switch for it: they use tasks.
class _clsBgTask {
public:
  [[nodiscard]] bool checkNotRunning(LogBase& log) const {
    return !m_running ||
           log.fail("Cannot do this while background HTTP task on this object instance is running.");
  }

  void beginBgTask() {
    m_events.restart();
    m_running = true;
  }

  void endBgTask(bool success) {
    m_success = success;
    m_running = false;
  }

  bool getBgTaskRunning() const { return m_running; }
  bool getBgTaskFinished() const { return !m_running; }
  bool getBgTaskSuccess() const { return m_success; }
  void abortBgTask() { m_events.requestAbort(); }

  // What the background call logs and reports to.
  _qvLogger& bgLog() { return m_log; }
  EventHistorian& bgEvents() { return m_events; }

private:
  std::atomic<bool> m_running = false;
  std::atomic<bool> m_success = false;
  _qvLogger m_log;
  EventHistorian m_events;
};

}  // namespace quorvan
