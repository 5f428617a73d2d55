#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/tasks/task_base.h"
#include "runtime/tasks/thread_pool_log.h"

namespace quorvan {

// One piece of work for the pool: by default the task's own function, as `Run` queues it. The binding's
// jobs also hand the task back to the thread that queued it.
class _qvPoolJob {
public:
  explicit _qvPoolJob(Ref<_clsTaskBase> task) : m_task{std::move(task)} {}
  virtual ~_qvPoolJob() = default;

  _clsTaskBase& task() const { return *m_task; }

  // On a worker.
  virtual void run();

  // Instead of `run`, when the pool shuts down before a worker took the job.
  virtual void discard() { m_task->cancelIfQueued(); }

protected:
  const Ref<_clsTaskBase> m_task;
};

// The library's own threads, on which every task runs, those of a script too. Workers start as they are
// needed, up to `MaxThreads`, and take the waiting jobs in order.
class _qvThreadPool {
public:
  static _qvThreadPool& getThreadPool();

  // Cancels the waiting tasks, aborts the running ones and waits for them, for 30 seconds at most. It also
  // ends the pool's log. The next task starts the pool anew.
  static void finalizeThreadPool();

  // Marks the task queued, and queues it.
  [[nodiscard]] bool queueTask(_clsTaskBase& task, LogBase& log);
  [[nodiscard]] bool queueJob(std::unique_ptr<_qvPoolJob> job, LogBase& log);

  // The workers that exist now, busy or idle.
  int workerCount();

  // Starts a worker for each job that waits without one, as far as `MaxThreads` allows: once it has been
  // raised, the jobs queued before start as those queued after would.
  void provideWaitingWorkers();

  // Whether `run`, which waits in the queue, can never get a worker while the calling thread keeps the
  // objects it holds: the workers free, or running work that does not wait for one of them, are no more
  // than the work queued before it that waits for them would take. Below `MaxThreads` every waiting job has
  // a worker of its own, so only the workers that exist are counted.
  bool neverStarts(const _clsTaskBase& run);

private:
  using Lock = std::unique_lock<std::mutex>;

  _qvThreadPool() = default;

  bool provideWorker();
  bool startWorker();
  void threadLoop(int threadNumber);
  std::unique_ptr<_qvPoolJob> nextJob(const _qvThreadPoolLogFile& workerLog);
  void runJob(_qvPoolJob& job, const _qvThreadPoolLogFile& workerLog);
  void shutdownPool();
  void discardWaitingJobs();

  std::mutex m_mutex;
  std::condition_variable m_greenLight;
  std::condition_variable m_workerLeft;
  std::deque<std::unique_ptr<_qvPoolJob>> m_waiting;
  std::vector<const _clsTaskBase*>
      m_running;  // One for each worker that has taken a job and not finished it.
  int m_workers = 0;
  int m_idleWorkers = 0;
  int m_lastThreadNumber = 0;
  int m_shutdowns = 0;  // In progress.
  _qvThreadPoolLogFile m_log;
};

}  // namespace quorvan
