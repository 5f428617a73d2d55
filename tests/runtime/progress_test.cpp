#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/lock_set.h"
#include "runtime/method_frame.h"
#include "runtime/progress_event.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

struct Listener : ProgressEvent {
  bool PercentDone(uint32_t percent) override {
    percents.push_back(percent);
    return percent >= abortFrom;
  }

  bool AbortCheck() override { return abortOnHeartbeat; }
  bool isAsync() const override { return true; }

  std::vector<uint32_t> percents;
  uint32_t abortFrom = UINT32_MAX;
  bool abortOnHeartbeat = false;
};

using Percents = std::vector<uint32_t>;

}  // namespace

TEST(ProgressMonitor, ReportsOnlyRisesAndNeverOverflows) {
  Listener listener;
  LogNull log;
  ProgressMonitor monitor{&listener, 0, 1000, INT64_MAX};
  for (const int64_t amount :
       {int64_t{1}, INT64_MAX / 2 + (int64_t{1} << 50), int64_t{-5}, INT64_MAX, INT64_MAX}) {
    EXPECT_FALSE(monitor.consumeProgress(amount, log));
  }
  EXPECT_EQ(listener.percents, (Percents{500, 1000}));
}

TEST(ProgressMonitor, FullScaleOnlyWithTheLastByte) {
  Listener listener;
  LogNull log;
  ProgressMonitor monitor{&listener, 0, 100, 1'000'065};
  EXPECT_FALSE(monitor.consumeProgress(1'000'063, log));
  EXPECT_EQ(listener.percents, Percents{99});
  EXPECT_FALSE(monitor.consumeProgress(2, log));
  EXPECT_EQ(listener.percents, (Percents{99, 100}));
}

TEST(ProgressMonitor, ResumesAndHoldsBackTheEnd) {
  Listener listener;
  ProgressMonitor monitor{&listener};
  monitor.setResumePoint(400);
  monitor.setHoldBackFinal(true);
  monitor.progressReset(1000);
  monitor.consumeProgressNoHeartbeat(600);
  EXPECT_EQ(listener.percents, Percents{40});
  monitor.consumeRemaining();
  EXPECT_EQ(listener.percents, (Percents{40, 100}));
}

TEST(ProgressMonitor, EverySourceAborts) {
  const std::function<void(Listener&, LogBase&)> sources[] = {
      [](Listener& listener, LogBase&) { listener.abortFrom = 1; },
      [](Listener& listener, LogBase&) { listener.abortOnHeartbeat = true; },
      [](Listener& listener, LogBase&) { listener.requestAbort(); },
      [](Listener&, LogBase& log) { log.setAbortCurrent(true); },
      [](Listener&, LogBase&) { ProgressMonitor::setTasksFinalizing(true); },
  };
  for (const auto& trigger : sources) {
    Listener listener;
    LogNull log;
    ProgressMonitor monitor{&listener, 60'000, 100, 10};
    trigger(listener, log);
    EXPECT_TRUE(monitor.consumeProgress(1, log) || monitor.abortCheck(log));
    EXPECT_TRUE(monitor.isAborted(log));
    ProgressMonitor::setTasksFinalizing(false);
  }
}

TEST(MethodFrame, StartsAfreshUnlessNested) {
  ClsBase object;
  MethodFrame{object, "Earlier"}.finish(true);
  {
    MethodFrame call{object, "Outer"};
    LightFrame{object, "Inner"}.log().logInfo("inside");
    EXPECT_FALSE(static_cast<bool>(call.fail("Why.")));
  }
  const std::string text = object.get_LastErrorText().getUtf8();
  EXPECT_TRUE(text.starts_with("QuorvanLog:\r\n  Outer:\r\n    DllDate: ")) << text;
  EXPECT_TRUE(
      text.ends_with("    VerboseLogging: 0\r\n    Inner:\r\n      inside\r\n    --Inner\r\n"
                     "    Why.\r\n    Failed.\r\n  --Outer\r\n--QuorvanLog\r\n"))
      << text;
}

TEST(QuorvanCritSec, IsEnteredAgainByItsHolderOnly) {
  QuorvanCritSec lock;
  const auto takenElsewhere = [&] {
    bool taken = false;
    std::thread{[&] {
      taken = lock.tryEnterCriticalSection();
      if (taken) lock.leaveCriticalSection();
    }}.join();
    return taken;
  };
  lock.enterCriticalSection();
  ASSERT_TRUE(lock.tryEnterCriticalSection());
  lock.enterCriticalSection();
  EXPECT_FALSE(takenElsewhere());
  lock.leaveCriticalSection();
  lock.leaveCriticalSection();
  EXPECT_FALSE(takenElsewhere());
  lock.leaveCriticalSection();
  EXPECT_TRUE(takenElsewhere());

  int count = 0;
  const auto work = [&] {
    for (int i = 0; i < 50'000; ++i) {
      const CritSecExitor outer{lock};
      const CritSecExitor inner{lock};
      ++count;
    }
  };
  std::thread other{work};
  work();
  other.join();
  EXPECT_EQ(count, 100'000);
}

// Threads that find the lock held wait for it, however long it is held, and each gets it in turn once it is
// given back. The pause only makes it likely that they are asleep by then; the outcome is the same if not.
TEST(QuorvanCritSec, WaitersGetItInTurnWhenItIsGivenBack) {
  QuorvanCritSec lock;
  bool released = false;
  int holders = 0;
  int entered = 0;
  lock.enterCriticalSection();
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      for (int round = 0; round < 1'000; ++round) {
        const CritSecExitor held{lock};
        EXPECT_TRUE(released);
        EXPECT_EQ(++holders, 1);
        ++entered;
        --holders;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  released = true;
  lock.leaveCriticalSection();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(entered, 4'000);
  EXPECT_TRUE(lock.tryEnterCriticalSection());
  lock.leaveCriticalSection();
}

// A use begun without the lock holds back the thread that awaits such uses before it changes the data, so
// that the data is either read before the change or the use takes the lock; one that waits for the lock stops
// counting, so that the holder that awaits the uses is not held back by a use that waits for it.
TEST(QuorvanCritSec, UnlockedUsesEndBeforeTheHolderChangesTheData) {
  QuorvanCritSec lock;
  std::atomic<bool> changing = false;
  int data = 0;
  std::thread reader{[&] {
    for (int round = 0; round < 20'000; ++round) {
      lock.beginUnlockedUse();
      if (!changing.load()) {
        EXPECT_EQ(data, 0);
        lock.endUnlockedUse();
        continue;
      }
      lock.endUnlockedUse();
      const CritSecExitor held{lock};
      EXPECT_EQ(data, 1);
      return;
    }
  }};
  lock.enterCriticalSection();
  changing.store(true);
  lock.awaitUnlockedUses();
  data = 1;
  lock.leaveCriticalSection();
  reader.join();

  std::atomic<bool> begun = false;
  lock.enterCriticalSection();
  std::thread waiting{[&] {
    lock.beginUnlockedUse();
    begun.store(true);
    const CritSecExitor held{lock};
    lock.endUnlockedUse();
  }};
  while (!begun.load()) std::this_thread::yield();
  lock.awaitUnlockedUses();
  lock.leaveCriticalSection();
  waiting.join();
}

TEST(LockSet, OppositeOrdersDoNotDeadlock) {
  QuorvanCritSec first, second;
  int count = 0;
  const auto work = [&](QuorvanCritSec* a, QuorvanCritSec* b) {
    for (int i = 0; i < 20'000; ++i) {
      LockSet locks;
      for (QuorvanCritSec* lock : {a, b, a}) locks.add(*lock);
      locks.enterAll();
      ++count;
    }
  };
  std::thread other{work, &first, &second};
  work(&second, &first);
  other.join();
  EXPECT_EQ(count, 40'000);
}

}  // namespace quorvan::test
