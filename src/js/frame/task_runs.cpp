#include "js/frame/task_runs.h"

#include <mutex>
#include <unordered_map>

#include "js/frame/conversions.h"
#include "js/frame/environment.h"
#include "js/frame/wrapper.h"
#include "runtime/progress_monitor.h"
#include "runtime/tasks/task_base.h"
#include "runtime/tasks/thread_pool.h"

namespace quorvan::js {

// One `Run(callback)`, from the call until the callback.
struct TaskRun {
  Ref<_clsTaskBase> task;
  napi_ref callback = nullptr;
};

// Hands the finished runs of one environment back to its JavaScript thread, through a thread-safe function.
// That function holds the event loop open while a run is out, as the loop's own requests do. A worker
// thread's environment has its own, so its tasks come back to it.
class TaskReturns {
public:
  static std::shared_ptr<TaskReturns> open(napi_env env);

  // On the JavaScript thread, before and after the pool has the run.
  void sendOut(TaskRun* run);
  void comeBack(TaskRun* run);

  // On any thread. False once the environment is closing, and then the caller keeps the run.
  bool handBack(TaskRun* run);

  void abandonRuns() const;
  void close();

private:
  static void deliver(napi_env env, napi_value, void* context, void* data);
  static void finalize(napi_env, void* data, void*);

  napi_env m_env = nullptr;
  // Touched on the JavaScript thread only. The tasks are kept apart, since a run that the ending
  // environment drops from the function's queue never comes back to be taken off.
  std::unordered_map<const TaskRun*, Ref<_clsTaskBase>> m_out;

  std::mutex m_mutex;  // Guards the function, which the environment may end at any time.
  napi_threadsafe_function m_function = nullptr;
};

namespace {

// Runs a task on the pool, then hands it back. The run that found the task loaded marks it queued, so that
// it can be canceled while it waits for a worker; a second run of the same task only reports why it cannot.
class ReturningJob final : public _qvPoolJob {
public:
  ReturningJob(TaskRun* run, std::shared_ptr<TaskReturns> returns, bool queued)
      : _qvPoolJob{run->task}, m_run{run}, m_returns{std::move(returns)}, m_queued{queued} {}

  // The run that queued the task lets go of its objects as it ends, before the callback can use them.
  void run() override {
    try {
      m_queued ? m_task->runQueued() : m_task->RunSynchronously();
    } catch (const std::exception&) {
      // Not even the log could be written. The task's status shows that it did not run.
    }
    handBack();
  }

  void discard() override {
    if (m_queued) m_task->cancelIfQueued();  // Which lets go of the objects, unless a cancel has already.
    handBack();
  }

private:
  void handBack() {
    if (!m_returns->handBack(m_run)) delete m_run;
  }

  TaskRun* const m_run;
  const std::shared_ptr<TaskReturns> m_returns;
  const bool m_queued;
};

}  // namespace

std::shared_ptr<TaskReturns> TaskReturns::open(napi_env env) {
  auto returns = std::make_shared<TaskReturns>();
  returns->m_env = env;
  auto* const kept = new std::shared_ptr<TaskReturns>{returns};
  napi_value name = toJs(env, "quorvan.Task");
  if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, kept, finalize, returns.get(),
                                      deliver, &returns->m_function) != napi_ok) {
    delete kept;
    return nullptr;
  }
  napi_unref_threadsafe_function(env, returns->m_function);
  return returns;
}

void TaskReturns::sendOut(TaskRun* run) {
  m_out.emplace(run, run->task);
  if (m_out.size() == 1) napi_ref_threadsafe_function(m_env, m_function);
}

void TaskReturns::comeBack(TaskRun* run) {
  if (m_out.erase(run) == 1 && m_out.empty()) napi_unref_threadsafe_function(m_env, m_function);
}

bool TaskReturns::handBack(TaskRun* run) {
  std::lock_guard lock{m_mutex};
  return m_function && napi_call_threadsafe_function(m_function, run, napi_tsfn_nonblocking) == napi_ok;
}

void TaskReturns::abandonRuns() const {
  for (const auto& [run, task] : m_out) task->abandon();
}

void TaskReturns::close() {
  std::lock_guard lock{m_mutex};
  if (m_function) napi_release_threadsafe_function(m_function, napi_tsfn_abort);
  m_function = nullptr;
}

// A null `env` means that the environment is ending, with this run still in the queue.
void TaskReturns::deliver(napi_env env, napi_value, void* context, void* data) {
  const std::unique_ptr<TaskRun> run{static_cast<TaskRun*>(data)};
  if (!env) return;

  static_cast<TaskReturns*>(context)->comeBack(run.get());
  napi_value callback = nullptr;
  napi_value global = nullptr;
  napi_get_reference_value(env, run->callback, &callback);
  napi_get_global(env, &global);
  napi_delete_reference(env, run->callback);

  try {
    if (napi_value task = Environment::of(env).wrap(run->task))
      napi_call_function(env, global, callback, 1, &task, nullptr);
  } catch (const std::exception& error) {
    napi_throw_error(env, nullptr, error.what());
  }

  // What the callback threw is raised as an uncaught exception, and not left pending: a handler that
  // calls process.exit would otherwise see the same exception thrown again from the exit listeners.
  bool pending = false;
  napi_value exception = nullptr;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending &&
      napi_get_and_clear_last_exception(env, &exception) == napi_ok) {
    napi_fatal_exception(env, exception);
  }
}

void TaskReturns::finalize(napi_env, void* data, void*) {
  const std::unique_ptr<std::shared_ptr<TaskReturns>> kept{static_cast<std::shared_ptr<TaskReturns>*>(data)};
  std::lock_guard lock{(*kept)->m_mutex};
  (*kept)->m_function = nullptr;
}

namespace {

bool queueRun(napi_env env, Ref<_clsTaskBase> task, napi_value callback) {
  std::shared_ptr<TaskReturns>& returns = Environment::of(env).taskReturns();
  if (!returns && !(returns = TaskReturns::open(env))) return false;

  // From here a use of the task's objects waits for the run, even while it waits for a worker.
  const bool queued = task->markQueued();
  if (queued) task->holdObjects();
  auto* const run = new TaskRun{std::move(task)};
  napi_create_reference(env, callback, 1, &run->callback);
  LogNull unheard;
  if (!_qvThreadPool::getThreadPool().queueJob(std::make_unique<ReturningJob>(run, returns, queued),
                                               unheard)) {
    if (queued) {
      run->task->releaseHeldObjects();
      run->task->setTaskStatus(TaskStatus::Loaded);
    }
    napi_delete_reference(env, run->callback);
    delete run;
    return false;
  }
  returns->sendOut(run);
  return true;
}

}  // namespace

constexpr const char* waitsForCaller =
    "An object of this call is held by a task that waits for an object that this thread holds in the call "
    "whose callback this is, so the call would wait for ever; nothing was done. Make it once that call has "
    "returned.";

void throwDeadlockRefusal(napi_env env, ClsBase& object) {
  object.put_LastMethodSuccess(false);
  napi_throw_error(env, nullptr, waitsForCaller);
}

bool refusedAsDeadlock(napi_env env, ClsBase& object) {
  if (!_clsTaskBase::waitsForThisThread(object)) [[likely]]
    return false;
  throwDeadlockRefusal(env, object);
  return true;
}

bool refusedAsAwaitingThisThread(napi_env env, ClsBase& object) {
  if (!_clsTaskBase::heldByRunAwaitingThisThread(object)) [[likely]]
    return false;
  throwDeadlockRefusal(env, object);
  return true;
}

napi_value runTask(napi_env env, napi_callback_info info) {
  const CallInfo<1> call{env, info};
  const Wrapper* const wrapper = Wrapper::ofReceiver(env, call.self);
  if (!wrapper) return nullptr;

  const Ref task{static_cast<_clsTaskBase*>(wrapper->object.get())};
  napi_valuetype type = napi_undefined;
  napi_typeof(env, call.arguments[0], &type);
  // Only a loaded task is queued and holds its objects; a chain that runs is not waited for here.
  if (task->getStatus() == TaskStatus::Loaded && task->usesWhatWaitsForThisThread()) [[unlikely]] {
    task->put_LastMethodSuccess(false);
    napi_throw_error(env, nullptr, waitsForCaller);
    return nullptr;
  }
  const bool started =
      type == napi_function ? queueRun(env, task, call.arguments[0]) : task->RunSynchronously();
  return toJs(env, started, Type::Bool);
}

napi_value abandonTaskRuns(napi_env env, napi_callback_info info) {
  const CallInfo<1> call{env, info};
  bool processEnds = false;
  if (napi_get_value_bool(env, call.arguments[0], &processEnds) == napi_ok && processEnds)
    ProgressMonitor::setProcessEnding();
  closeTaskReturns(Environment::of(env).taskReturns());
  return nullptr;
}

void closeTaskReturns(const std::shared_ptr<TaskReturns>& returns) {
  if (!returns) return;
  returns->abandonRuns();
  returns->close();
}

}  // namespace quorvan::js
