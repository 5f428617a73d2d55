#include "runtime/cls_base.h"

#include "runtime/method_frame.h"
#include "runtime/version.h"

namespace quorvan {

ClsBase::ClsBase() : m_percentDoneScale{ProgressMonitor::defaultScale} {}

ClsBase::~ClsBase() = default;

XString ClsBase::get_Version() const {
  return libraryVersion();
}

void ClsBase::put_VerboseLogging(bool verbose) {
  m_log.setVerbose(verbose);
}

void ClsBase::put_DebugLogFilePath(const XString& path) {
  m_log.setDebugLogFilePath(path);
}

XString ClsBase::get_UncommonOptions() const {
  CritSecExitor lock{*this};
  return m_log.getOptions();
}

void ClsBase::put_UncommonOptions(const XString& options) {
  CritSecExitor lock{*this};
  m_log.setOptions(options);
}

void ClsBase::put_PercentDoneScale(int scale) {
  m_percentDoneScale = static_cast<int>(ProgressMonitor::validScale(scale));
}

void ClsBase::logMethodResult(std::string_view method, bool success) {
  if (!tryEnterCriticalSection()) return;
  MethodFrame call{*this, method};
  leaveCriticalSection();  // The frame holds the lock now.
  call.finish(success);
}

void ClsBase::logErrorInMethod(std::string_view method, std::string_view error) {
  if (!tryEnterCriticalSection()) return;
  MethodFrame call{*this, method};
  leaveCriticalSection();
  call.log().logError(error);
}

}  // namespace quorvan
