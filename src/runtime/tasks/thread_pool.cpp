#include "runtime/tasks/thread_pool.h"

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
  QvSettings::setThreadPoolLogPath({});
}

bool _qvThreadPool::queueTask(_clsTaskBase& task, LogBase& log) {
  Lock lock{m_mutex};
  if (m_shutdowns > 0) return log.fail("The thread pool is shutting down.");
  if (!provideWorker()) return log.fail("Failed to start worker thread.");

  m_waiting.emplace_back(&task);
  task.setTaskStatus(TaskStatus::Queued);
  m_greenLight.notify_one();
  return true;
}

// False only when there is no worker at all to take one more task, now or later.
bool _qvThreadPool::provideWorker() {
  if (m_idleWorkers > std::ssize(m_waiting)) {
    m_log.writeLine("found idle thread.");
    return true;
  }
  if (m_workers >= QvSettings::maxThreads) {
    m_log.writeLine("max number of thread already running.");
    m_log.logDataLong("threadPoolSize", QvSettings::maxThreads);
    return true;
  }

  m_log.writeLine("Creating worker thread...");
  try {
    std::thread{&_qvThreadPool::threadLoop, this, ++m_lastThreadNumber}.detach();
    ++m_workers;
  } catch (const std::system_error&) {
    m_log.writeLine("failed to create worker thread.");
  }
  return m_workers > 0;
}

void _qvThreadPool::threadLoop(int threadNumber) {
  const _qvThreadPoolLogFile workerLog{threadNumber};
  workerLog.writeLine("Thread loop starting...");
  while (const Ref<_clsTaskBase> task = nextTask(workerLog)) runTask(*task, workerLog);
}

// Null when the worker is to end, and then it no longer counts.
Ref<_clsTaskBase> _qvThreadPool::nextTask(const _qvThreadPoolLogFile& workerLog) {
  workerLog.writeLine("Waiting for green light...");
  Lock lock{m_mutex};
  const auto isWanted = [this] { return m_shutdowns > 0 || !m_waiting.empty(); };

  ++m_idleWorkers;
  while (!m_greenLight.wait_for(lock, idleLimit, isWanted) && m_workers <= workersKeptIdle) continue;
  --m_idleWorkers;

  if (!m_waiting.empty()) {
    Ref<_clsTaskBase> task = std::move(m_waiting.front());
    m_waiting.pop_front();
    return task;
  }

  if (m_shutdowns == 0) m_log.writeLine("Stopping a thread that has been idle for too long...");
  workerLog.writeLine("Exiting thread procedure.");
  m_log.logDataLong("numThreadsLeft", --m_workers);
  m_workerLeft.notify_all();
  return nullptr;
}

void _qvThreadPool::runTask(_clsTaskBase& task, const _qvThreadPoolLogFile& workerLog) {
  if (task.isCanceled()) {
    task.cancelIfQueued();
    return m_log.writeLine("Task is already canceled, discarding it.");
  }

  m_log.writeLine("Starting a new task...");
  workerLog.writeLine("Calling task function...", task.get_UserData());
  LogNull unheard;
  task.callTaskFunction(unheard);
  task.logTaskStatus("taskStatus", m_log);
}

void _qvThreadPool::shutdownPool() {
  Lock lock{m_mutex};
  if (m_workers == 0) return;

  m_log.writeLine("Shutting down thread pool...");
  m_log.logDataLong("numExistingThreads", m_workers);
  ++m_shutdowns;
  ProgressMonitor::setTasksFinalizing(true);
  cancelWaitingTasks();
  m_greenLight.notify_all();

  m_log.writeLine("Waiting for existing tasks to finish...");
  m_workerLeft.wait_for(lock, shutdownLimit, [this] { return m_workers == 0; });
  ProgressMonitor::setTasksFinalizing(--m_shutdowns > 0);
  m_log.writeLine("Thread pool shutdown complete.");
}

void _qvThreadPool::cancelWaitingTasks() {
  if (m_waiting.empty()) return;

  m_log.writeLine("Canceling waiting tasks...");
  m_log.logDataLong("numWaitingTasks", std::ssize(m_waiting));
  for (const Ref<_clsTaskBase>& task : m_waiting) task->cancelIfQueued();
  m_waiting.clear();
}

}  // namespace quorvan
