#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace quorvan::platform {

using namespace std::chrono;

uint64_t monotonicMs() {
  return 1 + duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t unixTimeMicroseconds() {
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int localUtcOffset(int64_t unixSeconds) {
  tzset();  // localtime_r need not notice that TZ has changed.
  const time_t instant = unixSeconds;
  tm local{};
  return localtime_r(&instant, &local) ? static_cast<int>(local.tm_gmtoff) : 0;
}

void sleepMs(uint32_t duration) {
  std::this_thread::sleep_for(milliseconds{duration});
}

}  // namespace quorvan::platform
