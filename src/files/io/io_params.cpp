#include "files/io/io_params.h"

#include "core/log_base.h"
#include "runtime/progress_monitor.h"

namespace quorvan {

bool _qvIoParams::abortCheck(LogBase& log) {
  return progressMonitor ? progressMonitor->abortCheck(log) : log.getAbortCurrent();
}

bool _qvIoParams::consumeProgress(uint64_t amount, LogBase& log) {
  return progressMonitor ? progressMonitor->consumeProgress(static_cast<int64_t>(amount), log)
                         : abortCheck(log);
}

bool _qvIoParams::isAborted(LogBase& log) {
  if (progressMonitor) return progressMonitor->isAborted(log);

  const bool aborted = log.getAbortCurrent();
  if (aborted) log.setAbortCurrent(false);
  return aborted;
}

}  // namespace quorvan
