#include "platform/time_zone.h"

#include <ctime>

namespace quorvan::platform {

ZoneRule zoneRuleAt(int64_t unixTime) {
  const time_t instant = unixTime;
  tm local{};
  if (!::localtime_r(&instant, &local)) return {};

  return {static_cast<int>(local.tm_gmtoff), local.tm_isdst > 0};
}

}  // namespace quorvan::platform
