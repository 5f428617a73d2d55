#pragma once

#include <atomic>
#include <cstdint>

namespace quorvan {

// The figures of a running transfer, which any thread may read. An observer of the source or output feeds it:
//
//   output.setObserver([&](ByteView bytes) { counters.add(bytes.size()); });
class TransferCounters {
public:
  // Starts the clock. Without an expected total the percentage stays 0.
  void resetProgressCounters(uint64_t expectedTotal = 0);
  void add(uint64_t count);

  uint64_t totalBytes() const { return m_total; }
  uint64_t bytesPerSecond() const { return m_bytesPerSecond; }

  // Passes 100 when more comes than was expected.
  uint64_t percentDone() const;

private:
  std::atomic<uint64_t> m_startMs = 0;
  std::atomic<uint64_t> m_expectedTotal = 0;
  std::atomic<uint64_t> m_total = 0;
  std::atomic<uint64_t> m_bytesPerSecond = 0;
};

}  // namespace quorvan
