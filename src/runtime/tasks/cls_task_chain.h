#pragma once

#include <mutex>
#include <vector>

#include "runtime/tasks/cls_task.h"

namespace quorvan {

// Tasks that run one after another on one thread, as a single piece of work.
class ClsTaskChain final : public _clsTaskBase {
public:
  ClsTaskChain() : _clsTaskBase{"task chain"} {}

  bool Append(ClsTask& task);
  Ref<ClsTask> GetTask(int index);
  int get_NumTasks();

  bool get_StopOnFailedTask() const { return m_stopOnFailedTask; }
  void put_StopOnFailedTask(bool stop) { m_stopOnFailedTask = stop; }

  bool callTaskFunction(LogBase& log) override;

  // Cancels the running task only. The chain goes on or stops as after any other failure.
  bool Cancel() override;
  void abandon() override;

private:
  std::vector<Ref<ClsBase>> objectsUsed() const override;
  bool append(ClsTask& task);  // Under the lock.
  TaskStatus runTasks(LogBase& log);

  // It only grows, under the object's lock and `m_tasksMutex`. The run reads it under the object's lock;
  // `NumTasks` and `GetTask` under the mutex alone, so that they answer while the chain runs.
  std::vector<Ref<ClsTask>> m_tasks;
  mutable std::mutex m_tasksMutex;
  std::atomic<ClsTask*> m_current = nullptr;  // Kept alive by `m_tasks`, which never shrinks.
  std::atomic<bool> m_stopOnFailedTask = true;
};

}  // namespace quorvan
