/*
 * Draws many values and checks properties that a sound generator misses only with negligible
 * probability.
 */
#include "crypto/random/quorvan_rand.h"

#include <algorithm>
#include <set>

#include "core/hex.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

TEST(QuorvanRand, SmallRequestsNeverRepeat) {
  std::set<std::string> seen;
  for (size_t i = 0; i < 1000; ++i) {
    DataBuffer bytes;
    // Sizes run from 16 to 75 bytes, so the 16-byte prefix compared below exists each time.
    ASSERT_TRUE(QuorvanRand::appendRandomBytesNoLog(16 + i % 60, bytes));
    EXPECT_TRUE(seen.insert(toHexLower(bytes.view().first(16))).second);
  }
}

TEST(QuorvanRand, RangesAreCoveredToTheLastBit) {
  std::set<uint32_t> narrow, lowBitsOfWide;
  for (int i = 0; i < 2000; ++i) {
    // Both ends are included. A given value among the five is missed 2,000 times with probability
    // 0.8^2000.
    narrow.insert(*QuorvanRand::randomIntInRange(5, 9));
    // This range has 2^32 values, a count that no longer fits in a uint32_t.
    lowBitsOfWide.insert(*QuorvanRand::randomIntInRange(0, UINT32_MAX) % 4);
  }
  EXPECT_EQ(narrow, (std::set<uint32_t>{5, 6, 7, 8, 9}));
  EXPECT_EQ(lowBitsOfWide.size(), 4u);
}

TEST(QuorvanRand, NonZeroBytes) {
  TestLog log;
  DataBuffer bytes;
  ASSERT_TRUE(QuorvanRand::appendRandomNonZeroBytes(10000, bytes, log));
  EXPECT_EQ(bytes.size(), 10000u);
  EXPECT_EQ(std::ranges::count(bytes, 0), 0);
}

}  // namespace
}  // namespace quorvan::test
