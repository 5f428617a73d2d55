#include <list>
#include <random>

#include "core/hash_map.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

// The order scripts see, kept the plain way: a list per bucket, each new key at its head.
class ChainedModel {
public:
  explicit ChainedModel(uint32_t bucketCount) : m_buckets(bucketCount) {}

  void insert(const std::string& key, const std::string& value) {
    auto& bucket = m_buckets[bucketOf(key)];
    for (auto& entry : bucket)
      if (entry.first == key) {
        entry.second = value;
        return;
      }
    bucket.emplace_front(key, value);
  }

  bool erase(const std::string& key) {
    auto& bucket = m_buckets[bucketOf(key)];
    return std::erase_if(bucket, [&](const auto& entry) { return entry.first == key; }) != 0;
  }

  std::vector<std::pair<std::string, std::string>> entries() const {
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& bucket : m_buckets) all.insert(all.end(), bucket.begin(), bucket.end());
    return all;
  }

private:
  uint32_t bucketOf(std::string_view key) const {
    uint32_t hash = 5381;
    for (const char c : key) hash = hash * 33 + static_cast<uint32_t>(static_cast<signed char>(c));
    return hash % m_buckets.size();
  }

  std::vector<std::list<std::pair<std::string, std::string>>> m_buckets;
};

std::vector<std::pair<std::string, std::string>> listed(const _qvHashMap& map) {
  std::vector<std::pair<std::string, std::string>> all;
  for (const auto& [key, value] : map.entries()) all.emplace_back(key, value);
  return all;
}

// Keys added, replaced by longer and shorter values, deleted and added again, while the table grows past
// several sizes and shrinks back, with many keys in each of the 101 buckets.
TEST(HashMap, KeepsTheOrderOfAChainedTable) {
  std::mt19937 random{7};
  _qvHashMap map{50};
  ChainedModel model{101};
  for (uint32_t step = 0; step < 60000; ++step) {
    const uint32_t range = step < 40000 ? 3000 : 300;
    const std::string key = "k" + std::to_string(random() % range) + (step % 7 == 0 ? "\xC3\xA9" : "");
    const uint32_t action = random() % 8;
    if (action < 5 || step < 4000) {
      const std::string value(random() % 40, static_cast<char>('a' + step % 26));
      map.hashInsertString(key, value);
      model.insert(key, value);
    } else {
      ASSERT_EQ(map.hashDelete(key), model.erase(key)) << step;
    }
    if (step % 5000 == 0) {
      ASSERT_EQ(listed(map), model.entries()) << step;
    }
  }
  const auto expected = model.entries();
  ASSERT_EQ(listed(map), expected);
  EXPECT_EQ(map.getNumEntries(), expected.size());
  for (const auto& [key, value] : expected) EXPECT_EQ(map.hashLookupString(key), value) << key;
  EXPECT_FALSE(map.hashContains("k3000"));

  // Emptied again, the table shrinks and moves its texts together.
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(map.hashDelete(expected[i].first));
    model.erase(expected[i].first);
    if (i % 500 == 0) {
      ASSERT_EQ(listed(map), model.entries()) << i;
    }
  }
  EXPECT_EQ(map.getNumEntries(), 0u);
  EXPECT_FALSE(map.hashContains(expected.front().first));
}

// A key or value may be a view of the table's own texts.
TEST(HashMap, StoresItsOwnTexts) {
  _qvHashMap map;
  map.hashInsertString("a", "first");
  for (int i = 0; i < 100; ++i) map.hashInsertString("key" + std::to_string(i), std::string(i, 'x'));
  map.hashInsertString(*map.hashLookupString("a"), *map.hashLookupString("key99"));
  map.hashInsertString("a", *map.hashLookupString("key99"));
  map.hashInsertString("key99", map.hashLookupString("key99")->substr(1, 3));
  map.hashInsertString("key3", std::string{*map.hashLookupString("key3")} + "y");

  EXPECT_EQ(map.hashLookupString("first"), std::string(99, 'x'));
  EXPECT_EQ(map.hashLookupString("a"), std::string(99, 'x'));
  EXPECT_EQ(map.hashLookupString("key99"), "xxx");
  EXPECT_EQ(map.hashLookupString("key3"), "xxxy");
  EXPECT_EQ(map.getNumEntries(), 102u);

  _qvHashMap copy = map;
  map.hashClear();
  EXPECT_EQ(map.getNumEntries(), 0u);
  EXPECT_FALSE(map.hashLookupString("a"));
  EXPECT_EQ(copy.hashLookupString("a"), std::string(99, 'x'));
  map.hashInsertString("a", "again");
  EXPECT_EQ(listed(map), (std::vector<std::pair<std::string, std::string>>{{"a", "again"}}));
}

}  // namespace
}  // namespace quorvan
