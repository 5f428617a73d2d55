#include "runtime/tasks/thread_pool.h"

#include <future>
#include <thread>

#include "runtime/cls_global.h"
#include "runtime/method_frame.h"
#include "runtime/settings.h"
#include "runtime/tasks/cls_task.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

Ref<ClsTask> runOnPool(std::function<void(MethodFrame&)> work) {
  const auto task = makeRef<ClsTask>();
  task->setCallerAndFunction(makeRef<ClsBase>(), [work](ClsBase& caller, ProgressEvent& events) {
    MethodFrame call{caller, "Work", &events};
    work(call);
    return TaskResult{};
  });
  EXPECT_TRUE(task->Run());
  return task;
}

// TaskSuccess is the answer of a method that answers true or false, but never true for a call that failed.
TEST(ThreadPool, TaskSuccessIsFalseForAFailedCallWhateverItAnswers) {
  const struct {
    bool answer;
    std::optional<bool> status;
    bool taskSuccess;
  } cases[] = {
      {true, std::nullopt, true}, {false, std::nullopt, false}, {true, false, false}, {false, true, false}};
  for (const auto& row : cases) {
    const auto task = makeRef<ClsTask>();
    task->setCallerAndFunction(makeRef<ClsBase>(), [&](ClsBase&, ProgressEvent&) {
      return TaskResult{TaskResultType::Bool, row.answer, row.status};
    });
    ASSERT_TRUE(task->Run());
    ASSERT_TRUE(task->Wait(0));
    EXPECT_EQ(task->get_TaskSuccess(), row.taskSuccess) << row.answer << ' ' << row.status.value_or(true);
  }
  _qvThreadPool::finalizeThreadPool();
}

TEST(ThreadPool, RunsEveryTaskOnce) {
  QvSettings::maxThreads = 4;
  std::atomic<int> runs = 0;
  std::vector<Ref<ClsTask>> tasks;
  for (int i = 0; i < 200; ++i) tasks.push_back(runOnPool([&](MethodFrame&) { ++runs; }));
  for (const auto& task : tasks) EXPECT_TRUE(task->Wait(0));

  EXPECT_FALSE(tasks.front()->Run());
  _qvThreadPool::finalizeThreadPool();
  EXPECT_EQ(runs, 200);
}

TEST(ThreadPool, GrowsToMaxThreadsAndNoFurther) {
  QvSettings::maxThreads = 3;
  std::promise<void> gate;
  const std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> started = 0;
  std::atomic<int> mostWorkers = 0;

  std::vector<Ref<ClsTask>> tasks;
  for (int i = 0; i < 500; ++i) {
    tasks.push_back(runOnPool([&](MethodFrame&) {
      ++started;
      open.wait();
      const int workers = _qvThreadPool::getThreadPool().workerCount();
      for (int most = mostWorkers; workers > most && !mostWorkers.compare_exchange_weak(most, workers);)
        continue;
    }));
  }
  while (started < 3) std::this_thread::yield();
  EXPECT_EQ(_qvThreadPool::getThreadPool().workerCount(), 3);
  EXPECT_EQ(started, 3);

  gate.set_value();
  for (const auto& task : tasks) EXPECT_TRUE(task->Wait(0));
  EXPECT_EQ(mostWorkers, 3);
  _qvThreadPool::finalizeThreadPool();
  EXPECT_EQ(_qvThreadPool::getThreadPool().workerCount(), 0);
}

// Work queued while every thread was busy starts once MaxThreads is raised, before the busy threads end:
// nothing else would start a thread for it.
TEST(ThreadPool, RaisingMaxThreadsStartsTheWaitingWork) {
  ClsGlobal::put_MaxThreads(1);
  std::promise<void> gate;
  const std::shared_future<void> open = gate.get_future().share();
  const auto busy = runOnPool([&](MethodFrame&) { open.wait(); });
  std::vector<Ref<ClsTask>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(runOnPool([](MethodFrame&) {}));

  ClsGlobal::put_MaxThreads(3);
  // Two more threads: the three waiting tasks run on them while the first stays busy.
  for (const auto& task : waiting) EXPECT_TRUE(task->Wait(60'000));
  EXPECT_EQ(_qvThreadPool::getThreadPool().workerCount(), 3);
  EXPECT_FALSE(busy->get_Finished());

  gate.set_value();
  EXPECT_TRUE(busy->Wait(0));
  _qvThreadPool::finalizeThreadPool();
}

TEST(ThreadPool, FinalizingAbortsTheRunningAndCancelsTheWaiting) {
  test::TempFolder folder;
  QvSettings::maxThreads = 1;
  QvSettings::setThreadPoolLogPath(folder / "pool.log");

  std::promise<void> started;
  const auto running = runOnPool([&](MethodFrame& call) {
    started.set_value();
    while (!call.monitor()->abortCheck(call.log())) std::this_thread::yield();
  });
  started.get_future().wait();
  const auto waiting = runOnPool([](MethodFrame&) { ADD_FAILURE(); });

  _qvThreadPool::finalizeThreadPool();
  EXPECT_TRUE(running->get_Finished());
  EXPECT_EQ(waiting->get_Status(), "canceled");
  EXPECT_NE(folder.read("pool.log").find(" ThreadPool: numWaitingTasks: 1\r\n"), std::string::npos);
  EXPECT_EQ(QvSettings::getThreadPoolLogPath(), "");

  EXPECT_TRUE(runOnPool([](MethodFrame&) {})->Wait(0));
  _qvThreadPool::finalizeThreadPool();
}

// A job as the binding queues one: its objects are held from the queuing thread until the run or the
// discard lets go of them.
class HoldingJob final : public _qvPoolJob {
public:
  HoldingJob(Ref<_clsTaskBase> task, std::promise<void>& done) : _qvPoolJob{std::move(task)}, m_done{done} {}
  void run() override {
    m_task->runQueued();
    m_done.set_value();
  }
  void discard() override {
    m_task->cancelIfQueued();
    m_done.set_value();
  }

private:
  std::promise<void>& m_done;
};

// A cancel that races with the worker taking the job: the work runs or the task ends canceled, never both,
// and once the job is done every object is free again.
TEST(ThreadPool, CancelOfAQueuedRunLetsGoOfItsObjectsWhicheverComesFirst) {
  QvSettings::maxThreads = 1;
  for (int i = 0; i < 500; ++i) {
    const auto caller = makeRef<ClsBase>();
    const auto argument = makeRef<ClsBase>();
    std::atomic<bool> worked = false;
    const auto task = makeRef<ClsTask>();
    task->setCallerAndFunction(caller,
                               [&](ClsBase& target, ProgressEvent&) {
                                 MethodFrame call{target, "Work"};
                                 worked = true;
                                 return TaskResult{};
                               },
                               {caller, argument});
    ASSERT_TRUE(task->markQueued());
    task->holdObjects();
    std::promise<void> done;
    LogNull unheard;
    ASSERT_TRUE(_qvThreadPool::getThreadPool().queueJob(std::make_unique<HoldingJob>(task, done), unheard));
    task->Cancel();  // False once the work has ended.
    done.get_future().wait();

    EXPECT_EQ(worked.load(), task->get_Status() != "canceled") << i;
    for (const Ref<ClsBase>& object : {caller, argument}) {
      ASSERT_TRUE(object->tryEnterCriticalSection()) << i;
      object->leaveCriticalSection();
    }
  }
  _qvThreadPool::finalizeThreadPool();
}

}  // namespace
}  // namespace quorvan
