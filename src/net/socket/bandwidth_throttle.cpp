#include "net/socket/bandwidth_throttle.h"

#include <algorithm>

#include "net/socket/sliced_wait.h"
#include "net/socket/socket_params.h"
#include "platform/clock.h"

namespace quorvan {
namespace {

constexpr size_t stepsPerSecond = 10;

// Time that went unused may be made up for this far, so that late wake-ups do not lower the rate.
constexpr uint64_t slackUs = 50'000;

uint64_t nowUs() {
  return platform::monotonicMs() * 1000;
}

}  // namespace

size_t BandwidthThrottle::stepSize(size_t wanted) const {
  const int rate = m_rate;
  return rate > 0 ? std::min(wanted, rate / stepsPerSecond + 1) : wanted;
}

bool BandwidthThrottle::throttle(SocketParams& sp, LogBase& log) {
  // A new rate forgives the debt.
  while (m_chargedRate > 0 && m_chargedRate == m_rate) {
    const uint64_t debtMs = (m_paidOffUs - std::min(m_paidOffUs, nowUs())) / 1000;
    if (debtMs == 0) break;

    platform::sleepMs(SlicedWait{static_cast<uint32_t>(debtMs), sp}.nextSliceMs());
    if (sp.abortCheck(log)) return false;
  }
  return true;
}

void BandwidthThrottle::charge(size_t count) {
  const int rate = m_rate;
  if (rate != m_chargedRate) m_paidOffUs = nowUs();
  m_chargedRate = rate;

  if (rate > 0) m_paidOffUs = std::max(m_paidOffUs + slackUs, nowUs()) - slackUs + count * 1'000'000 / rate;
}

}  // namespace quorvan
