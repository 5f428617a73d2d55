#include "runtime/abortable_sleep.h"

#include <algorithm>

#include "platform/clock.h"
#include "runtime/progress_monitor.h"

namespace quorvan {

bool sleepWithAbortCheck(int64_t milliseconds, ProgressMonitor* monitor, LogBase& log) {
  constexpr int64_t slice = 50;
  for (; milliseconds > 0; milliseconds -= slice) {
    platform::sleepMs(static_cast<uint32_t>(std::min(milliseconds, slice)));
    if (monitor && monitor->abortCheck(log)) return false;
  }
  return true;
}

}  // namespace quorvan
