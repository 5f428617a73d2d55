#include "runtime/tasks/cls_task_chain.h"

#include <algorithm>

#include "runtime/method_frame.h"

namespace quorvan {
namespace {

constexpr const char* waitsForCaller =
    "An object of the task is held by another task, which waits for an object that this thread holds in "
    "the call whose callback this is; nothing was appended. Append it once that call has returned.";

}  // namespace

// A task that joins a chain waiting for a worker is held from then on, as those it had when it was queued
// are, so that no later task can take one of its objects first and wait for a thread that the chain has.
// The objects are entered without the chain's lock, so that a worker that takes the chain meanwhile is not
// kept from it; a chain that has started by then runs without this task, which joins it for its next run.
bool ClsTaskChain::Append(ClsTask& task) {
  std::vector<Ref<ClsBase>> late;
  {
    LightFrame call{*this, "Append"};
    if (task.m_inChain.exchange(true)) return call.log().fail("Task is already contained in a task chain.");
    if (holdsForQueuedRun()) {
      late = notHeldYet(task.m_objects);
      if (std::ranges::any_of(late, [](const Ref<ClsBase>& object) { return waitsForThisThread(*object); })) {
        task.m_inChain = false;
        return call.log().fail(waitsForCaller);
      }
      noteAwaitedObjects(task.m_objects);
    }
    if (late.empty()) return append(task);
  }

  // A use of them, which waits for a task that holds one.
  for (const Ref<ClsBase>& object : late) object->enterCriticalSection();
  CritSecExitor lock{*this};
  if (holdsForQueuedRun()) {
    addHeldObjects(late);
  } else {
    for (const Ref<ClsBase>& object : late) object->leaveCriticalSection();
  }
  return append(task);
}

bool ClsTaskChain::append(ClsTask& task) {
  {
    std::lock_guard tasks{m_tasksMutex};
    m_tasks.emplace_back(&task);
  }
  markLoaded();
  return true;
}

// These do not wait for a run, which holds the chain's lock until it ends.
Ref<ClsTask> ClsTaskChain::GetTask(int index) {
  logUnlessBusy("GetTask");
  std::lock_guard tasks{m_tasksMutex};
  return static_cast<size_t>(index) < m_tasks.size() ? m_tasks[index] : nullptr;
}

int ClsTaskChain::get_NumTasks() {
  logUnlessBusy("NumTasks");
  std::lock_guard tasks{m_tasksMutex};
  return static_cast<int>(m_tasks.size());
}

// Those of the tasks that the chain has when it is queued. `Append` holds those of one added later.
std::vector<Ref<ClsBase>> ClsTaskChain::objectsUsed() const {
  CritSecExitor lock{*this};
  std::vector<Ref<ClsBase>> objects;
  for (const Ref<ClsTask>& task : m_tasks)
    objects.insert(objects.end(), task->m_objects.begin(), task->m_objects.end());
  return objects;
}

bool ClsTaskChain::callTaskFunction(LogBase& log) {
  CritSecExitor lock{*this};
  if (!beginRun()) {
    log.logInfo("Task chain already canceled.");
    return true;
  }

  const TaskStatus end = runTasks(log);
  setTaskStatus(end);
  return end != TaskStatus::Aborted;
}

// Once a task has run, the chain no longer waits for an object that only the tasks before it used, so a
// use of it from a callback is no longer refused as one that would wait for ever.
TaskStatus ClsTaskChain::runTasks(LogBase& log) {
  for (size_t i = 0; i < m_tasks.size(); ++i) {
    const Ref<ClsTask>& task = m_tasks[i];
    if (i > 0) {
      std::vector<Ref<ClsBase>> stillUsed;
      for (size_t next = i; next < m_tasks.size(); ++next)
        stillUsed.insert(stillUsed.end(), m_tasks[next]->m_objects.begin(), m_tasks[next]->m_objects.end());
      awaitOnly(stillUsed);
    }
    m_current = task.get();
    if (isCanceled()) {
      log.logInfo("Task chain already canceled.");
      return TaskStatus::Canceled;
    }

    if (!task->callTaskFunction(log)) {
      log.logInfo("Task chain internal failure.");
      return TaskStatus::Aborted;
    }
    if (m_stopOnFailedTask && task->m_methodFailed) return TaskStatus::Aborted;
  }
  return TaskStatus::Completed;
}

bool ClsTaskChain::Cancel() {
  logUnlessBusy("Cancel", "initialTaskStatus");
  if (!get_Live()) return false;
  if (cancelIfQueued()) return true;

  ClsTask* const current = m_current;
  return !current || current->Cancel();
}

void ClsTaskChain::abandon() {
  _clsTaskBase::abandon();
  if (ClsTask* const current = m_current) current->abandon();
}

}  // namespace quorvan
