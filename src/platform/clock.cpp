/*
 * Gives the standard clocks, the zone rules and the thread's sleep a plain integer interface.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

#include "platform/time_zone.h"

namespace quorvan::platform {

using namespace std::chrono;

uint64_t monotonicMs() {
  // Adding 1 keeps the result above 0 even while the clock's own count is 0.
  return 1 + duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t unixTimeMicroseconds() {
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int localUtcOffset(int64_t unixSeconds) {
  return zoneRuleAt(unixSeconds).utcOffset;
}

void sleepMs(uint32_t duration) {
  std::this_thread::sleep_for(milliseconds{duration});
}

}  // namespace quorvan::platform
