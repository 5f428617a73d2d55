#pragma once

#include <cstdint>

namespace quorvan {

class LogBase;
class ProgressMonitor;

// Travels with every read and write of one call. It carries the caller's progress monitor down; subclasses
// also carry up why a transfer stopped.
class _qvIoParams {
public:
  explicit _qvIoParams(ProgressMonitor* monitor = nullptr) : progressMonitor{monitor} {}
  explicit _qvIoParams(ProgressMonitor& monitor) : progressMonitor{&monitor} {}
  virtual ~_qvIoParams() = default;

  // Both answer true when the application wants to stop. The first runs its heartbeat callback when that is
  // due; the second also counts `amount` toward the percentage done.
  [[nodiscard]] virtual bool abortCheck(LogBase& log);
  [[nodiscard]] bool consumeProgress(uint64_t amount, LogBase& log);

  // Why the last transfer stopped. No callback runs.
  virtual bool isAborted(LogBase& log);
  virtual bool isTimedOut() const { return false; }
  virtual bool isSshChannelEof() const { return false; }
  virtual bool hasOperationError() const { return false; }

  virtual void setTimedOut() {}
  virtual void setConnectionClosed() {}

  ProgressMonitor* progressMonitor;  // may be null
};

}  // namespace quorvan
