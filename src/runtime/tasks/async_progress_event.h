#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/progress_event.h"

namespace quorvan {

// The listener of a method that runs as a task. It remembers what was reported, for another thread to read.
class AsyncProgressEvent final : public ProgressEvent {
public:
  struct Info {
    std::string name;
    std::string value;
  };

  bool isAsync() const override { return true; }
  bool PercentDone(uint32_t percent) override;
  bool AbortCheck() override { return isAbortRequested(); }
  void ProgressInfo(Text name, Text value) override;

  uint32_t getPercentDone() const { return m_percentDone; }
  bool keepsProgressLog() const { return m_keepProgressLog; }
  void setKeepProgressLog(bool keep) { m_keepProgressLog = keep; }

  size_t getProgressInfoCount() const;
  std::optional<Info> getProgressInfo(size_t index) const;
  void removeProgressInfo(size_t index);
  void clearProgressInfo();

private:
  mutable std::mutex m_mutex;
  std::deque<Info> m_infos;
  std::atomic<bool> m_keepProgressLog = false;
  std::atomic<uint32_t> m_percentDone = 0;
};

}  // namespace quorvan
