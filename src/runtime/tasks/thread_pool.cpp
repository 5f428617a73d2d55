/*
 * Runs queued tasks on detached worker threads that are started on demand up to a configurable
 * maximum. `Run` marks a task queued and puts a job for it in the waiting list; a worker takes the
 * job in `nextJob`, runs it in `runJob` and then looks for another. The waiting list, the running
 * list and the worker counts change under one mutex, so that a job moves from waiting to running
 * in a single step. Shutdown discards what waits, wakes the workers and gives them a limited time
 * to end.
 */
#include "runtime/tasks/thread_pool.h"

#include <algorithm>
#include <thread>

#include "runtime/method_frame.h"
#include "runtime/settings.h"

namespace quorvan {
namespace {

constexpr int workersKeptIdle = 10;
constexpr std::chrono::minutes idleLimit{1};
constexpr std::chrono::seconds shutdownLimit{30};

}  // namespace

bool _clsTaskBase::Run() {
  MethodFrame call{*this, "Run"};
  LogContextExitor context{call.log(), "runTask"};
  logTaskStatus("initialTaskStatus", call.log());
  return checkRunnable(call.log()) && _qvThreadPool::getThreadPool().queueTask(*this, call.log());
}

// Never destroyed: a worker may still be running when the process exits.
_qvThreadPool& _qvThreadPool::getThreadPool() {
  static auto* const pool = new _qvThreadPool;
  return *pool;
}

void _qvThreadPool::finalizeThreadPool() {
  getThreadPool().shutdownPool();
  // Last, so that the lines which the shutdown writes still find their log path.
  QvSettings::setThreadPoolLogPath({});
}

void _qvPoolJob::run() {
  LogNull unheard;
  m_task->callTaskFunction(unheard);
}

bool _qvThreadPool::queueTask(_clsTaskBase& task, LogBase& log) {
  // An abandon that comes after the check in `Run` is still caught here, since `markQueued` tests
  // for it again.
  if (!task.markQueued()) return log.fail("A task can only be queued when it is in the loaded state.");
  if (queueJob(std::make_unique<_qvPoolJob>(Ref{&task}), log)) return true;

  task.setTaskStatus(TaskStatus::Loaded);
  return false;
}

bool _qvThreadPool::queueJob(std::unique_ptr<_qvPoolJob> job, LogBase& log) {
  Lock lock{m_mutex};
  if (m_shutdowns > 0) return log.fail("The thread pool is shutting down.");
  if (!provideWorker()) return log.fail("Failed to start worker thread.");

  m_waiting.push_back(std::move(job));
  m_greenLight.notify_one();
  return true;
}

int _qvThreadPool::workerCount() {
  Lock lock{m_mutex};
  return m_workers;
}

// False only when there is no worker at all to take one more task, now or later.
bool _qvThreadPool::provideWorker() {
  // Jobs already waiting have a claim on the idle workers: with 2 idle and 1 waiting the new job
  // finds one free, with 2 and 2 it does not.
  if (m_idleWorkers > std::ssize(m_waiting)) {
    m_log.writeLine("found idle thread.");
    return true;
  }
  if (m_workers >= QvSettings::maxThreads) {
    m_log.writeLine("max number of thread already running.");
    m_log.logDataLong("threadPoolSize", QvSettings::maxThreads);
    return true;
  }

  startWorker();
  // A failed start is no failure while another worker exists, which takes the job later.
  return m_workers > 0;
}

bool _qvThreadPool::startWorker() {
  m_log.writeLine("Creating worker thread...");
  try {
    std::thread{&_qvThreadPool::threadLoop, this, ++m_lastThreadNumber}.detach();
    // Counted before the new thread can look for a job, since the caller holds the mutex that
    // `nextJob` needs.
    ++m_workers;
    return true;
  } catch (const std::system_error&) {
    m_log.writeLine("failed to create worker thread.");
    return false;
  }
}

// A worker that is not running a job (idle, starting, or between two jobs) takes the next one.
void _qvThreadPool::provideWaitingWorkers() {
  Lock lock{m_mutex};
  if (m_shutdowns > 0) return;
  // With 5 jobs waiting and 4 workers, 3 of them running jobs, one worker is free and 4 jobs are
  // unserved.
  const auto unserved = std::ssize(m_waiting) - (m_workers - std::ssize(m_running));
  for (auto started = 0; started < unserved && m_workers < QvSettings::maxThreads; ++started)
    if (!startWorker()) return;
}

void _qvThreadPool::threadLoop(int threadNumber) {
  const _qvThreadPoolLogFile workerLog{threadNumber};
  workerLog.writeLine("Thread loop starting...");
  while (const std::unique_ptr<_qvPoolJob> job = nextJob(workerLog)) {
    runJob(*job, workerLog);
    Lock lock{m_mutex};
    // The job still owns its task here, and is destroyed only after the lock has been let go.
    m_running.erase(std::ranges::find(m_running, &job->task()));
  }
}

bool _qvThreadPool::neverStarts(const _clsTaskBase& run) {
  // `awaitsThisThread` takes a task's state mutex under this one, so the pool must not be called
  // with a state mutex held.
  Lock lock{m_mutex};
  // Workers idle, starting or between two jobs, and those whose work does not wait for this thread, which
  // end it and take the next job: a job that waits for this thread keeps its worker for good.
  const auto keptForGood =
      std::ranges::count_if(m_running, [](const _clsTaskBase* task) { return task->awaitsThisThread(); });
  // With 3 workers, 1 of them kept, 2 are free; two waiting jobs that also wait for this thread
  // use those up, and a run queued behind them never starts.
  auto free = m_workers - keptForGood;
  for (const std::unique_ptr<_qvPoolJob>& job : m_waiting) {
    if (free == 0) return true;
    if (&job->task() == &run) return false;
    if (job->task().awaitsThisThread()) --free;
  }
  return false;
}

// Null when the worker is to end, and then it no longer counts.
std::unique_ptr<_qvPoolJob> _qvThreadPool::nextJob(const _qvThreadPoolLogFile& workerLog) {
  workerLog.writeLine("Waiting for green light...");
  Lock lock{m_mutex};
  const auto isWanted = [this] { return m_shutdowns > 0 || !m_waiting.empty(); };

  ++m_idleWorkers;
  while (!m_greenLight.wait_for(lock, idleLimit, isWanted) && m_workers <= workersKeptIdle) continue;
  --m_idleWorkers;

  // Waiting work comes before leaving, so no worker ends while a job is queued.
  if (!m_waiting.empty()) {
    std::unique_ptr<_qvPoolJob> job = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_running.push_back(&job->task());
    return job;
  }

  if (m_shutdowns == 0) m_log.writeLine("Stopping a thread that has been idle for too long...");
  workerLog.writeLine("Exiting thread procedure.");
  m_log.logDataLong("numThreadsLeft", --m_workers);
  m_workerLeft.notify_all();
  return nullptr;
}

void _qvThreadPool::runJob(_qvPoolJob& job, const _qvThreadPoolLogFile& workerLog) {
  const _clsTaskBase& task = job.task();
  if (task.isCanceled()) {
    m_log.writeLine("Task is already canceled, discarding it.");
    return job.discard();
  }

  m_log.writeLine("Starting a new task...");
  workerLog.writeLine("Calling task function...", task.get_UserData());
  job.run();
  task.logTaskStatus("taskStatus", m_log);
}

void _qvThreadPool::shutdownPool() {
  Lock lock{m_mutex};
  if (m_workers == 0) return;

  m_log.writeLine("Shutting down thread pool...");
  m_log.logDataLong("numExistingThreads", m_workers);
  // A count, not a flag, so that overlapping shutdowns refuse new jobs until the last has
  // finished.
  ++m_shutdowns;
  ProgressMonitor::setTasksFinalizing(true);
  discardWaitingJobs();
  m_greenLight.notify_all();

  m_log.writeLine("Waiting for existing tasks to finish...");
  // The wait lets go of the mutex, which workers need in order to leave. After the limit it
  // returns even if some still run.
  m_workerLeft.wait_for(lock, shutdownLimit, [this] { return m_workers == 0; });
  ProgressMonitor::setTasksFinalizing(--m_shutdowns > 0);
  m_log.writeLine("Thread pool shutdown complete.");
}

void _qvThreadPool::discardWaitingJobs() {
  if (m_waiting.empty()) return;

  m_log.writeLine("Canceling waiting tasks...");
  m_log.logDataLong("numWaitingTasks", std::ssize(m_waiting));
  for (const std::unique_ptr<_qvPoolJob>& job : m_waiting) job->discard();
  m_waiting.clear();
}

}  // namespace quorvan
