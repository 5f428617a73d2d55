#include "runtime/tasks/thread_pool.h"

#include <future>
#include <thread>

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

}  // namespace
}  // namespace quorvan
