#pragma once

#include <cstdint>

namespace quorvan {

class LogBase;
class ProgressMonitor;

// Sleeps in short slices and asks the monitor, if there is one, after each. False when it was aborted.
bool sleepWithAbortCheck(int64_t milliseconds, ProgressMonitor* monitor, LogBase& log);

}  // namespace quorvan
