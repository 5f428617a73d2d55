#pragma once

#include <cstdint>

#include "files/io/read_until_match.h"

namespace quorvan {

class SocketParams;

// A time-out is the longest that a connection may stay idle, in milliseconds. 0 stands for a default of
// hours, and this value for not waiting at all.
inline constexpr uint32_t pollOnly = ReadUntilMatchSrc::pollOnly;
inline constexpr uint32_t defaultSendTimeoutMs = 21'600'000;
inline constexpr uint32_t defaultReadTimeoutMs = 201'600'000;

// Cuts a wait into slices, between which the application gets its heartbeat and may abort. It ends by the
// call's `deadlineMs` at the latest.
//
//   SlicedWait wait{timeoutMs, sp};
//   while (!becameReady(wait.nextSliceMs())) {
//     if (!wait.mayGoOn(log)) return false;
//   }
class SlicedWait {
public:
  SlicedWait(uint32_t timeoutMs, SocketParams& sp, uint32_t defaultMs = defaultReadTimeoutMs);

  uint32_t nextSliceMs() const;

  // False with `timedOut` or `aborted` set. Logs nothing.
  [[nodiscard]] bool mayGoOn(LogBase& log);

private:
  SocketParams& m_sp;
  uint64_t m_deadlineMs;
};

}  // namespace quorvan
