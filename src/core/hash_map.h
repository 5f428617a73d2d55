#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvan {

// Lets a table keyed by std::string be searched with a view.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// A map from text to text whose order scripts can see, and may rely on: that of a chained table with a fixed
// number of buckets. The buckets are only nominal. The real table grows, and is sorted when it is listed.
class _qvHashMap {
public:
  struct Entry {
    std::string_view key;
    std::string_view value;
  };

  // 0 means 521 buckets, and there are never fewer than 101.
  explicit _qvHashMap(int bucketCount = 0);

  // Replacing a value does not move its key.
  void hashInsertString(std::string_view key, std::string_view value);
  std::optional<std::string_view> hashLookupString(std::string_view key) const;
  bool hashContains(std::string_view key) const { return m_slots.contains(key); }
  bool hashDelete(std::string_view key);
  void hashClear() { m_slots.clear(); }

  size_t getNumEntries() const { return m_slots.size(); }

  // By bucket, and the newest key first inside one. The views last until the map changes.
  std::vector<Entry> entries() const;

  std::string toXml() const;

private:
  struct Slot {
    std::string value;
    uint64_t serialNumber;
  };

  uint32_t bucketOf(std::string_view key) const;

  TextMap<Slot> m_slots;
  uint64_t m_keysAdded = 0;
  uint32_t m_bucketCount;
};

}  // namespace quorvan
