#include <ctime>

#include "net/http/http_cache.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

HttpFields expiringIn(int64_t seconds) {
  const QuorvanSysTime when = QuorvanSysTime::fromUnixTime(std::time(nullptr) + seconds);
  return HttpFields::parse("Expires: " + when.getRfc822String() + "\r\nLast-Modified: " +
                           QuorvanSysTime::fromUnixTime(std::time(nullptr) - 100 * 86'400).getRfc822String() +
                           "\r\n\r\n");
}

// A cache that takes a far Expires for "never" falls back to the age of the resource.
TEST(HttpCache, FarExpiresCountsOnlyWhereAllowed) {
  HttpCache cache;
  const int64_t now = std::time(nullptr);
  const int64_t far = 400 * 86'400;
  EXPECT_NEAR(cache.computeCacheExpiration(expiringIn(far)).toUnixTime64() - now, far, 5);

  cache.ignoresFarExpires = true;
  EXPECT_NEAR(cache.computeCacheExpiration(expiringIn(far)).toUnixTime64() - now, 25 * 86'400, 5);
  EXPECT_NEAR(cache.computeCacheExpiration(expiringIn(300 * 86'400)).toUnixTime64() - now, 300 * 86'400, 5);
}

}  // namespace
}  // namespace quorvan::test
