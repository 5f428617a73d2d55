#pragma once

#include <mutex>
#include <vector>

#include "core/string_pair.h"
#include "runtime/progress_event.h"

namespace quorvan {

// The listener of a background call. It keeps the percentage and, when asked to, a history of the events,
// for another thread to read.
class EventHistorian final : public ProgressEvent {
public:
  bool PercentDone(uint32_t percent) override;
  bool AbortCheck() override { return isAbortRequested(); }
  void ProgressInfo(Text name, Text value) override;
  void SendRate(int64_t byteCount, uint32_t bytesPerSecond) override;
  void ReceiveRate(int64_t byteCount, uint32_t bytesPerSecond) override;

  // For a new call. The history stays.
  void restart();

  uint32_t getPercentDone() const { return m_percentDone; }
  bool getKeepEventLog() const { return m_keepEventLog; }
  void putKeepEventLog(bool keep) { m_keepEventLog = keep; }
  std::vector<StringPair> getEvents() const;
  void clearEvents();

private:
  mutable std::mutex m_mutex;
  std::vector<StringPair> m_events;
  std::atomic<bool> m_keepEventLog = false;
  std::atomic<uint32_t> m_percentDone = 0;
};

}  // namespace quorvan
