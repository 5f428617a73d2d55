#include "runtime/cls_global.h"

#include <algorithm>

#include "core/ascii.h"
#include "runtime/method_frame.h"
#include "runtime/tasks/thread_pool.h"

namespace quorvan {

void ClsGlobal::put_MaxThreads(int count) {
  constexpr int mostThreads = 500;
  const int before = QvSettings::maxThreads.exchange(std::clamp(count, 1, mostThreads));
  if (QvSettings::maxThreads > before) _qvThreadPool::getThreadPool().provideWaitingWorkers();
}

void ClsGlobal::put_ThreadPoolLogPath(std::string_view path) {
  QvSettings::setThreadPoolLogPath(trimmed(path));
}

bool ClsGlobal::DnsClearCache() {
  ++QvSettings::dnsCacheGeneration;
  return true;
}

bool ClsGlobal::FinalizeThreadPool() {
  MethodFrame call{*this, "FinalizeThreadPool"};
  _qvThreadPool::finalizeThreadPool();
  return true;
}

bool ClsGlobal::ThreadPoolLogLine(std::string_view text) {
  if (QvSettings::getThreadPoolLogPath().empty()) return false;
  _qvThreadPoolLogFile{}.logInfo(text);
  return true;
}

}  // namespace quorvan
