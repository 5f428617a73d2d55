#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "core/bytes.h"

namespace quorvan {

class LogBase;
class ProgressEvent;

// The accounts of one running operation. It turns amounts of work into PercentDone events, asks AbortCheck
// at each heartbeat, and gathers every reason to stop into one answer. Engines take a `ProgressMonitor*`,
// which is null when there is nobody to report to.
class ProgressMonitor {
public:
  static constexpr uint32_t defaultScale = 100;

  explicit ProgressMonitor(ProgressEvent* events = nullptr, uint32_t heartbeatMs = 0,
                           uint32_t scale = defaultScale, int64_t total = 0)
      : m_events{events},
        m_heartbeatMs{heartbeatMs},
        m_scale{validScale(scale)},
        m_total{total < 0 ? 0 : total} {
    if (m_events && m_heartbeatMs != 0) startClock();
  }

  // The value that stands for 100 percent, brought within 10 to 100,000.
  static uint32_t validScale(int64_t scale) {
    return scale < 10 ? defaultScale : scale > 100'000 ? 100'000 : static_cast<uint32_t>(scale);
  }

  // Starts a phase with a total of its own, from the resume point if there is one. Inside a walk it changes
  // nothing: the walk's total stands.
  void progressReset(int64_t total);

  // A walk of many transfers (a tree, a set of files, a plan) is one climb. `total` is the whole walk's work,
  // counted before it starts, 0 when nothing was counted. The transfers inside it neither restart the count
  // nor finish it; the scale comes once, from `finishWalk`, when the call succeeds.
  void beginWalk(int64_t total);
  void finishWalk();
  // Counts work done that moves no data, such as a file that a sync finds up to date or a folder made,
  // without reporting it: the climb tells of it with the next data that moves, so that a walk that moves
  // nothing reports just the scale, when it ends.
  void passOver(int64_t amount);
  bool inWalk() const { return m_walk; }

  // What the frame of a call does on success: finishes the walk, or else what is left of the one transfer.
  void finishCall() {
    if (m_walk) return finishWalk();
    consumeRemaining();
  }
  void addToTotal(int64_t amount) { m_total += amount; }
  void setResumePoint(int64_t amount) { m_resumePoint = amount; }

  // These return true when the operation must stop.
  [[nodiscard]] bool consumeProgress(int64_t amount, LogBase& log);
  [[nodiscard]] bool setAmountConsumed(int64_t amount);
  [[nodiscard]] bool abortCheck(LogBase& log);
  [[nodiscard]] bool isAborted(LogBase& log);  // Never calls back.

  void consumeProgressNoHeartbeat(int64_t amount);

  // Finishes at 100 percent. Inside a walk, a transfer's end is not the walk's: it only counts what is left
  // of that transfer's work, which the walk's total already holds.
  void consumeRemaining();

  int64_t getAmountConsumed() const { return m_consumed; }
  int64_t getAmountRemaining() const { return m_total - m_consumed; }
  uint32_t getHeartbeatMs() const { return m_heartbeatMs; }

  // For an object without a heartbeat of its own, which keeps that of the object it rides on.
  void setHeartbeatMs(uint32_t heartbeatMs) {
    m_heartbeatMs = heartbeatMs;
    if (m_events && m_heartbeatMs != 0) startClock();
  }

  // While off, amounts are not counted, as for the bytes of a protocol around the payload.
  bool percentUpdatesOn() const { return m_percentUpdatesOn; }
  void setPercentUpdatesOn(bool on) { m_percentUpdatesOn = on; }

  // Keeps the event for 100 percent until `consumeRemaining`.
  void setHoldBackFinal(bool hold) { m_holdBackFinal = hold; }

  // From any thread.
  void requestAbort() { m_aborted = true; }
  void clearAbort() { m_aborted = false; }

  // While set, every operation that runs as a task aborts: the thread pool is shutting down.
  static void setTasksFinalizing(bool finalizing);

  // From now on every operation that runs as a task aborts, on whichever thread it runs: the process is
  // exiting, and would otherwise wait for those that block a thread it joins.
  static void setProcessEnding();

  ProgressEvent* getProgressEvent() const { return m_events; }
  bool listensToPercentDone() const;
  bool isAsync() const;

  void progressInfo(std::string_view name, std::string_view value);
  void progressInfoInt64(std::string_view name, int64_t value);
  void textData(std::string_view text);
  void binaryData(ByteView bytes);

private:
  void startClock();
  uint32_t percentFromAmounts() const;
  bool advanceTo(int64_t consumed);
  void heartbeatAbortCheck();

  ProgressEvent* m_events;
  uint32_t m_heartbeatMs;
  uint32_t m_scale;
  int64_t m_total;
  int64_t m_consumed = 0;
  int64_t m_resumePoint = 0;
  uint32_t m_lastPercent = 0;
  uint64_t m_lastCallbackMs = 0;
  uint64_t m_lastHeartbeatMs = 0;
  bool m_percentUpdatesOn = true;
  bool m_holdBackFinal = false;
  bool m_walk = false;
  std::atomic<bool> m_aborted = false;
};

}  // namespace quorvan
