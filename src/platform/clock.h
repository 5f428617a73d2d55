#pragma once

#include <cstdint>

namespace quorvan::platform {

// Milliseconds on a clock that never jumps: for time-outs and durations. Never 0.
uint64_t monotonicMs();

// Microseconds since 1970-01-01 00:00:00 UTC.
int64_t unixTimeMicroseconds();

// Seconds by which local time is ahead of UTC at the given Unix time.
int localUtcOffset(int64_t unixSeconds);

void sleepMs(uint32_t duration);

}  // namespace quorvan::platform
