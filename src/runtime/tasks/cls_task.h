#pragma once

#include <functional>
#include <vector>

#include "core/shared_text.h"

#include "runtime/tasks/async_progress_event.h"
#include "runtime/tasks/task_arg.h"
#include "runtime/tasks/task_base.h"

namespace quorvan {

// One method call, packed with its target and arguments so that it can run later and on another thread.
class ClsTask final : public _clsTaskBase {
public:
  // Owns the arguments, and calls the method on the target.
  using Dispatcher = std::function<TaskResult(ClsBase& caller, ProgressEvent& events)>;

  ClsTask() : _clsTaskBase{"task"} {}

  // `objects` are the caller and the object arguments whose locks the dispatcher takes.
  void setCallerAndFunction(Ref<ClsBase> caller, Dispatcher dispatcher,
                            std::vector<Ref<ClsBase>> objects = {});
  bool callTaskFunction(LogBase& log) override;
  bool Cancel() override;
  void abandon() override;

  bool get_TaskSuccess() const { return m_taskSuccess; }
  XString get_ResultType();
  XString get_ResultErrorText();

  // These wait until a run has ended.
  bool GetResultBool();
  double
  GetResultInt();  // The number that the synchronous method gives a script, so possibly beyond 32 bits.
  // The text stays with the task, so that it can be read again, and is shared with each reader: a long
  // result is never copied whole to be read.
  SharedText GetResultString();
  std::optional<DataBuffer> GetResultBytes();
  std::optional<DataBuffer> CopyResultBytes();
  Ref<ClsBase> GetCallerObject();
  Ref<ClsBase> GetResultObject();

  int get_PercentDone() const { return static_cast<int>(m_events.getPercentDone()); }
  bool get_KeepProgressLog() const { return m_events.keepsProgressLog(); }
  void put_KeepProgressLog(bool keep) { m_events.setKeepProgressLog(keep); }
  int get_ProgressLogSize() const { return static_cast<int>(m_events.getProgressInfoCount()); }
  std::optional<XString> ProgressInfoName(int index) const;
  std::optional<XString> ProgressInfoValue(int index) const;
  void RemoveProgressInfo(int index) { m_events.removeProgressInfo(index); }
  void ClearProgressLog() { m_events.clearProgressInfo(); }

private:
  friend class ClsTaskChain;

  std::vector<Ref<ClsBase>> objectsUsed() const override { return m_objects; }
  std::vector<Ref<ClsBase>> argumentsUsed() const;

  TaskResult dispatch();

  Ref<ClsBase> m_caller;
  Dispatcher m_dispatcher;
  std::vector<Ref<ClsBase>> m_objects;
  AsyncProgressEvent m_events;
  TaskResult m_result;
  SharedText m_resultText;  // A text result, taken out of m_result when the run ends.
  std::atomic<bool> m_taskSuccess = false;
  std::atomic<bool> m_methodFailed = false;
  std::atomic<bool> m_inChain = false;
};

}  // namespace quorvan
