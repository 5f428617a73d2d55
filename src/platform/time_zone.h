#pragma once

#include <cstdint>

namespace quorvan::platform {

struct ZoneRule {
  int utcOffset = 0;  // seconds east of Greenwich, daylight saving included
  bool isDst = false;
};

// The rule of the process's time zone at an instant in Unix seconds.
ZoneRule zoneRuleAt(int64_t unixTime);

}  // namespace quorvan::platform
