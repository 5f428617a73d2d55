#pragma once

#include <cstdint>
#include <mutex>

namespace quorvan {

class ProgressMonitor;

enum class Direction { Send, Receive };

// Measures the rate of one direction of a transfer and reports it, at most every 400 ms. The time between the
// end of one chunk and the beginning of the next does not count.
class PerformanceMon {
public:
  explicit PerformanceMon(Direction direction);

  void beginPerformanceChunk();
  void addBytes(uint64_t count, ProgressMonitor* monitor);
  void endPerformanceChunk(ProgressMonitor* monitor);
  void forcePerfUpdate(ProgressMonitor* monitor);
  void resetPerformanceMon();

  // In bytes per second. Any thread may ask.
  uint64_t computeRate() const;

private:
  struct Accounts {
    uint64_t chunkStartMs;
    uint64_t earlierChunksMs = 0;
    uint64_t bytes = 0;
    uint64_t lastEventMs = 0;
    uint64_t reportedBytes = 0;
    uint64_t reportedRate = 0;
  };

  void checkFireEvent(bool forced, ProgressMonitor* monitor);

  const Direction m_direction;
  mutable std::mutex m_mutex;
  Accounts m_accounts;
};

}  // namespace quorvan
