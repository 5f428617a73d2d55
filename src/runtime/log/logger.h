#pragma once

#include <mutex>
#include <string>

#include "core/log_base.h"
#include "core/short_lock.h"
#include "runtime/log/error_log.h"

namespace quorvan {

// The log that every API object owns. It keeps the entries of the last call for the LastError properties,
// and mirrors each to the debug log file, if there is one, the moment it is logged.
class _qvLogger final : public LogBase {
public:
  void clearLog();
  void setRootName(std::string_view name);

  // Starts afresh with a context for the method, whose first entries describe the library. `leaveMethod`
  // ends it, as `leaveContext` would; for a call that logged nothing, without touching the log.
  void enterMethod(std::string_view method, _qvErrorLog::Preamble preamble);
  void leaveMethod();

  // Replaces the entries with those of `other`, which is left empty.
  void takeErrorLog(_qvLogger& other);

  std::string getErrorText() const;
  std::string getErrorXml() const;
  std::string getErrorHtml() const;

  std::string getDebugLogFilePath() const;
  void setDebugLogFilePath(std::string_view path);

private:
  void record(Kind kind, std::string_view name, std::string_view text) override;
  void enter(std::string_view name);
  void leave();
  void addData(std::string_view tag, std::string_view value);
  void debugLogLine(std::string_view first, std::string_view second = {}, std::string_view third = {}) {
    if (!m_debugPath.empty()) writeDebugLine(first, second, third);
  }
  void writeDebugLine(std::string_view first, std::string_view second, std::string_view third);

  // Under the lock, unless a call that took over the log of the one before it ends without logging.
  void reopenIfUnopened() {
    if (m_unopened.load(std::memory_order_relaxed)) {
      m_unopened.store(false, std::memory_order_relaxed);
      m_entries.reopenLast();
    }
  }

  mutable ShortLock m_mutex;
  _qvErrorLog m_entries;
  std::string m_debugPath;
  // The method's context was taken over from the call before, and is still closed (`_qvErrorLog::reuse`).
  std::atomic<bool> m_unopened = false;
};

}  // namespace quorvan
