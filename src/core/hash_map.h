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
// number of buckets. The buckets are only nominal. The entries lie side by side, with their texts in one
// buffer, and an open-addressed index finds them; the entries are sorted when they are listed.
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
  bool hashContains(std::string_view key) const { return find(key, tagOf(key)) != notFound; }
  bool hashDelete(std::string_view key);
  void hashClear();

  size_t getNumEntries() const { return m_items.size(); }

  // By bucket, and the newest key first inside one. The views last until the map changes.
  std::vector<Entry> entries() const;

  std::string toXml() const;

private:
  // The key's bytes, then the value's, lie at `textAt` in `m_text`.
  struct Item {
    size_t textAt;
    size_t keySize;
    size_t valueSize;
    uint64_t serialNumber;
    uint32_t tag;
  };

  // An empty slot has the item number 0; the others hold their item's index plus one. A slot's home is its
  // tag masked to the index's size, so the index is rebuilt, and its runs mended, without reading a key.
  struct Slot {
    uint32_t tag;
    uint32_t itemNumber;
  };

  static constexpr size_t notFound = SIZE_MAX;

  static uint32_t tagOf(std::string_view key);
  std::string_view keyOf(const Item& item) const { return {m_text.data() + item.textAt, item.keySize}; }
  std::string_view valueOf(const Item& item) const {
    return {m_text.data() + item.textAt + item.keySize, item.valueSize};
  }

  // The slot that holds the key, or `notFound`.
  size_t find(std::string_view key, uint32_t tag) const;
  size_t freeSlotFor(uint32_t tag) const;
  void resizeIndex(size_t slotCount);
  size_t appendText(std::string_view key, std::string_view value);
  void dropText(size_t size);
  uint32_t bucketOf(std::string_view key) const;

  std::vector<Item> m_items;
  std::vector<Slot> m_slots;
  std::string m_text;
  // Bytes of `m_text` that no entry uses any more.
  size_t m_unusedText = 0;
  uint64_t m_keysAdded = 0;
  uint32_t m_bucketCount;
};

}  // namespace quorvan
