#pragma once

#include <condition_variable>
#include <vector>

#include "runtime/cls_base.h"

namespace quorvan {

enum class TaskStatus { Empty = 1, Loaded, Queued, Running, Canceled, Aborted, Completed };

// What a task and a chain of tasks share: the status, and running once. A run holds the object's lock from
// start to end; the members that watch or stop a run never wait for it.
class _clsTaskBase : public ClsBase {
public:
  bool managesOwnLock() const override { return true; }

  int get_TaskId() const { return m_taskId; }
  XString get_Status();
  int get_StatusInt() const { return static_cast<int>(getStatus()); }
  bool get_Inert() const { return getStatus() <= TaskStatus::Loaded; }
  bool get_Live() const { return !get_Inert() && !get_Finished(); }
  bool get_Finished() const { return getStatus() >= TaskStatus::Canceled; }

  XString get_UserData() const;
  void put_UserData(const XString& text);

  // Runs on the calling thread. True if the work ran, whatever its outcome.
  bool RunSynchronously();

  // The same on a worker, for a run that `markQueued` let wait for it, with the objects that `holdObjects`
  // held for it. False, without running, once the task has been canceled.
  bool runQueued();

  // Queues the work on the library's thread pool. Defined with the pool.
  bool Run();

  virtual bool Cancel() = 0;

  // Until a queued or running task ends. 0 means no limit, and a negative limit ten minutes.
  bool Wait(int maxWaitMs);
  static void SleepMs(int milliseconds);

  // For the thread pool.
  virtual bool callTaskFunction(LogBase& log) = 0;
  TaskStatus getStatus() const { return m_status; }
  void setTaskStatus(TaskStatus status);
  bool isCanceled() const { return m_canceled; }
  void logTaskStatus(std::string_view tag, LogBase& log) const;

  // Marks loaded work as waiting for a worker. False, changing nothing, in any other state.
  [[nodiscard]] bool markQueued();

  // Marks the work loaded, as work added to it does; work that waits for a worker stays queued, and the
  // worker runs what was added with the rest.
  void markLoaded();

  // Marks work that waits in the queue as canceled, and lets go of the objects held for its run. False if
  // it has started already.
  bool cancelIfQueued();

  // Marks the work as running, unless it has been canceled. The work itself calls it as it starts, so
  // that a cancel either comes first and nothing runs, or comes after and asks the run to abort.
  [[nodiscard]] bool beginRun();

  // The objects that the work uses are held from the call that queues it until the run has ended, so that
  // a use of one waits for the run. `holdObjects`, on the queuing thread, enters their locks and hands them
  // over; `runQueued` takes them over as the run starts and leaves them as it ends, under the object's own
  // lock. Work canceled or discarded while it waits lets them go in `cancelIfQueued`, and work never queued
  // after all with `releaseHeldObjects`.
  void holdObjects();
  void takeHeldObjects();
  void releaseHeldObjects();

  // Whether a wait for `object` on this thread would never end: a run holds it, and waits for an object that
  // this thread held when it queued the run and holds still, as a call does whose callback queued it; or the
  // run waits for a worker that it can never get, since every worker runs work that so waits for this thread.
  static bool waitsForThisThread(const ClsBase& object);
  // Whether the run of this work waits for an object that this thread held when it queued it and holds still.
  bool awaitsThisThread() const;
  // The first of the two: a run holds `object` and waits for what this thread holds.
  static bool heldByRunAwaitingThisThread(const ClsBase& object);
  // The second: a run holds `object` while it waits for a worker that it can never get.
  static bool heldByRunThatNeverStarts(const ClsBase& object);
  // The same for any of the objects that the work uses.
  bool usesWhatWaitsForThisThread() const;

  // Stops the work for good, whether it is running or has yet to start.
  virtual void abandon() { m_canceled = true; }

protected:
  // `noun` is how the log speaks of the object.
  explicit _clsTaskBase(std::string_view noun);

  // The objects whose locks the work takes.
  virtual std::vector<Ref<ClsBase>> objectsUsed() const { return {}; }

  // For work that grows while it waits for a worker: under the object's lock, whether the objects of what
  // is added are to be held with the rest, those of `objects` that it does not hold yet, and the handing
  // over of those that the calling thread has entered since.
  bool holdsForQueuedRun() const;
  std::vector<Ref<ClsBase>> notHeldYet(const std::vector<Ref<ClsBase>>& objects) const;
  void addHeldObjects(const std::vector<Ref<ClsBase>>& entered);
  // Notes those of `objects` that the run is to wait for, since the calling thread holds them.
  void noteAwaitedObjects(const std::vector<Ref<ClsBase>>& objects);
  // For work of several steps, once one has run: what the rest does not use is no longer waited for.
  void awaitOnly(const std::vector<Ref<ClsBase>>& stillUsed);

  [[nodiscard]] bool checkRunnable(LogBase& log, TaskStatus expected = TaskStatus::Loaded) const;

  // Logs a call of `member`, with the status under `statusTag` if one is given, unless a run is using the
  // log.
  void logUnlessBusy(std::string_view member, std::string_view statusTag = {});

private:
  std::string_view statusText() const;
  // Whether the run waits in the pool's queue for a worker that it can never get.
  bool waitsForWorkerInVain() const;

  const std::string_view m_noun;
  const int m_taskId;
  std::atomic<TaskStatus> m_status = TaskStatus::Empty;
  std::atomic<bool> m_canceled = false;

  mutable std::mutex m_stateMutex;  // Guards changes of the status, and the user data.
  std::condition_variable m_statusChanged;
  XString m_userData;
  // What a queued run holds. The queuing thread fills it, and adds to it under the object's lock until the
  // worker has taken it over; then only the worker touches it.
  std::vector<Ref<ClsBase>> m_held;
  bool m_heldTaken = false;
  std::vector<Ref<ClsBase>> m_awaited;  // Under m_stateMutex: what the queuing thread held of the objects.
  // Under m_stateMutex: whether this work is counted among the runs that await something; the count of
  // them, in the whole process.
  bool m_countedAwaiting = false;
  static inline std::atomic<int> s_awaitingRuns = 0;
  void countAwaiting();
};

}  // namespace quorvan
