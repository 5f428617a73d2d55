#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "net/socket/socket_params.h"
#include "platform/clock.h"

namespace quorvan {

// The time that one whole answer of a peer may take. The idle timeout bounds each wait, so a peer that sends
// a byte just before each would hold a read for as long as the answer's size limit allows. An answer earns
// two idle timeouts, and one more for each 64 KiB that has come of it, up to half again the size it was
// announced to have: a real server sends far faster than that, and a trickle fails after a few idle timeouts.
// A whole unit of the answer that says the server is still at work (a progress line, an interim head) earns
// one idle timeout too, as 64 KiB does, within the same limit: a server that reports progress is never cut
// off, while bytes trickled into one line still fail fast.
// While it lives it is the `deadlineMs` of the parameters, which every wait heeds; an earlier deadline of the
// caller's stays, and comes back when it goes.
//
//   AnswerDeadline deadline{idleTimeoutMs, sp};
//   while (...) {
//     if (!read(...)) return deadline.hasPassed() ? failTooSlow() : fail();
//     deadline.received(total);
//     if (lineComplete) deadline.progressed();
//   }
class AnswerDeadline {
public:
  static constexpr uint64_t bytesPerIdleTimeout = 64 * 1024;

  // An idle timeout of 0 is no limit, and sets none for the answer either.
  AnswerDeadline(uint32_t idleTimeoutMs, SocketParams& sp, std::optional<uint64_t> announcedBytes = {})
      : m_sp{sp},
        m_saved{sp.deadlineMs},
        m_startMs{platform::monotonicMs()},
        m_idleTimeoutMs{idleTimeoutMs},
        m_creditLimit{announcedBytes ? *announcedBytes + *announcedBytes / 2 + bytesPerIdleTimeout
                                     : UINT64_MAX} {
    received(0);
  }
  ~AnswerDeadline() { m_sp.deadlineMs = m_saved; }
  AnswerDeadline(const AnswerDeadline&) = delete;
  AnswerDeadline& operator=(const AnswerDeadline&) = delete;

  // `total` bytes of the answer have come so far.
  void received(uint64_t total) {
    if (m_idleTimeoutMs == 0) return;
    m_total = total;
    const uint64_t periods = 2 + std::min(total + m_progress, m_creditLimit) / bytesPerIdleTimeout;
    m_ownMs = m_startMs + periods * m_idleTimeoutMs;
    m_sp.deadlineMs = m_saved == 0 ? m_ownMs : std::min(m_saved, m_ownMs);
  }

  // A whole unit of progress has come, besides its bytes.
  void progressed() {
    m_progress += bytesPerIdleTimeout;
    received(m_total);
  }

  // Whether the answer's own time is up: a read that failed by time-out then failed for that.
  bool hasPassed() const { return m_ownMs != 0 && m_sp.timedOut && platform::monotonicMs() >= m_ownMs; }

private:
  SocketParams& m_sp;
  uint64_t m_saved;
  uint64_t m_startMs;
  uint32_t m_idleTimeoutMs;
  uint64_t m_creditLimit;
  uint64_t m_ownMs = 0;
  uint64_t m_total = 0;
  uint64_t m_progress = 0;
};

}  // namespace quorvan
