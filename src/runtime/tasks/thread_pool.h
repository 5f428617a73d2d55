#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "runtime/tasks/task_base.h"
#include "runtime/tasks/thread_pool_log.h"

namespace quorvan {

// The library's own threads, for programs that link it directly; the tasks of a script run on those of
// Node.js. Workers start as they are needed, up to `MaxThreads`, and take the waiting tasks in order.
class _qvThreadPool {
public:
  static _qvThreadPool& getThreadPool();

  // Cancels the waiting tasks, aborts the running ones and waits for them, for 30 seconds at most. It also
  // ends the pool's log. The next task starts the pool anew.
  static void finalizeThreadPool();

  [[nodiscard]] bool queueTask(_clsTaskBase& task, LogBase& log);

private:
  using Lock = std::unique_lock<std::mutex>;

  _qvThreadPool() = default;

  bool provideWorker();
  void threadLoop(int threadNumber);
  Ref<_clsTaskBase> nextTask(const _qvThreadPoolLogFile& workerLog);
  void runTask(_clsTaskBase& task, const _qvThreadPoolLogFile& workerLog);
  void shutdownPool();
  void cancelWaitingTasks();

  std::mutex m_mutex;
  std::condition_variable m_greenLight;
  std::condition_variable m_workerLeft;
  std::deque<Ref<_clsTaskBase>> m_waiting;
  int m_workers = 0;
  int m_idleWorkers = 0;
  int m_lastThreadNumber = 0;
  int m_shutdowns = 0;  // In progress.
  _qvThreadPoolLogFile m_log;
};

}  // namespace quorvan
