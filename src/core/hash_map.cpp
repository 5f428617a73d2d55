#include "core/hash_map.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "core/xml_text.h"

namespace quorvan {
namespace {

constexpr int defaultBucketCount = 521;
constexpr int fewestBuckets = 101;

// The index has a power of two of slots, at most three quarters of them used.
constexpr size_t fewestSlots = 16;
constexpr size_t mostItems = size_t{1} << 31;

// Unused text is given back once it is more than this and more than half the buffer.
constexpr size_t unusedTextAllowed = 4096;

bool liesIn(const std::string& text, std::string_view part) {
  const std::less<const char*> before;
  return !part.empty() && !before(part.data(), text.data()) && before(part.data(), text.data() + text.size());
}

}  // namespace

_qvHashMap::_qvHashMap(int bucketCount)
    : m_bucketCount(bucketCount == 0 ? defaultBucketCount : std::max(bucketCount, fewestBuckets)) {}

uint32_t _qvHashMap::tagOf(std::string_view key) {
  const uint64_t hash = std::hash<std::string_view>{}(key);
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

size_t _qvHashMap::find(std::string_view key, uint32_t tag) const {
  if (m_slots.empty()) return notFound;
  const size_t mask = m_slots.size() - 1;
  for (size_t at = tag & mask;; at = (at + 1) & mask) {
    const Slot slot = m_slots[at];
    if (slot.itemNumber == 0) return notFound;
    if (slot.tag == tag && keyOf(m_items[slot.itemNumber - 1]) == key) return at;
  }
}

size_t _qvHashMap::freeSlotFor(uint32_t tag) const {
  const size_t mask = m_slots.size() - 1;
  size_t at = tag & mask;
  while (m_slots[at].itemNumber != 0) at = (at + 1) & mask;
  return at;
}

void _qvHashMap::resizeIndex(size_t slotCount) {
  std::vector<Slot> slots(slotCount);
  const size_t mask = slotCount - 1;
  for (const Slot slot : m_slots) {
    if (slot.itemNumber == 0) continue;
    size_t at = slot.tag & mask;
    while (slots[at].itemNumber != 0) at = (at + 1) & mask;
    slots[at] = slot;
  }
  m_slots = std::move(slots);
}

size_t _qvHashMap::appendText(std::string_view key, std::string_view value) {
  // Growing the buffer would move a text taken from it.
  if (liesIn(m_text, key) || liesIn(m_text, value)) return appendText(std::string{key}, std::string{value});

  const size_t at = m_text.size();
  m_text.append(key);
  m_text.append(value);
  return at;
}

void _qvHashMap::dropText(size_t size) {
  m_unusedText += size;
  if (m_unusedText <= unusedTextAllowed || m_unusedText * 2 <= m_text.size()) return;

  std::string text;
  text.reserve(m_text.size() - m_unusedText);
  for (Item& item : m_items) {
    const size_t at = text.size();
    text.append(m_text, item.textAt, item.keySize + item.valueSize);
    item.textAt = at;
  }
  m_text = std::move(text);
  m_unusedText = 0;
}

void _qvHashMap::hashInsertString(std::string_view key, std::string_view value) {
  const uint32_t tag = tagOf(key);
  if (const size_t found = find(key, tag); found != notFound) {
    Item& item = m_items[m_slots[found].itemNumber - 1];
    if (value.size() <= item.valueSize) {
      if (!value.empty())
        std::memmove(m_text.data() + item.textAt + item.keySize, value.data(), value.size());
      m_unusedText += item.valueSize - value.size();
      item.valueSize = value.size();
      return;
    }
    const size_t oldSize = item.keySize + item.valueSize;
    item.textAt = appendText(keyOf(item), value);
    item.valueSize = value.size();
    dropText(oldSize);
    return;
  }

  if (m_items.size() >= mostItems) throw std::length_error("too many keys in a hash map");
  if ((m_items.size() + 1) * 4 > m_slots.size() * 3) resizeIndex(std::max(fewestSlots, m_slots.size() * 2));
  const size_t at = appendText(key, value);
  m_items.push_back({at, key.size(), value.size(), m_keysAdded++, tag});
  m_slots[freeSlotFor(tag)] = {tag, static_cast<uint32_t>(m_items.size())};
}

std::optional<std::string_view> _qvHashMap::hashLookupString(std::string_view key) const {
  const size_t found = find(key, tagOf(key));
  if (found == notFound) return std::nullopt;
  return valueOf(m_items[m_slots[found].itemNumber - 1]);
}

bool _qvHashMap::hashDelete(std::string_view key) {
  size_t hole = find(key, tagOf(key));
  if (hole == notFound) return false;
  const size_t index = m_slots[hole].itemNumber - 1;

  // Each later slot of the run moves back into the hole unless that would put it before its home.
  const size_t mask = m_slots.size() - 1;
  for (size_t next = (hole + 1) & mask; m_slots[next].itemNumber != 0; next = (next + 1) & mask) {
    const size_t home = m_slots[next].tag & mask;
    if (((next - home) & mask) >= ((next - hole) & mask)) {
      m_slots[hole] = m_slots[next];
      hole = next;
    }
  }
  m_slots[hole] = {};

  // The last item fills the gap, so that the items stay side by side.
  const Item removed = m_items[index];
  if (index + 1 != m_items.size()) {
    const Item& last = m_items.back();
    size_t at = last.tag & mask;
    while (m_slots[at].itemNumber != m_items.size()) at = (at + 1) & mask;
    m_slots[at].itemNumber = static_cast<uint32_t>(index + 1);
    m_items[index] = last;
  }
  m_items.pop_back();
  dropText(removed.keySize + removed.valueSize);

  if (m_slots.size() > fewestSlots && m_items.size() * 8 < m_slots.size()) resizeIndex(m_slots.size() / 2);
  if (m_items.capacity() > fewestSlots && m_items.size() * 4 < m_items.capacity()) m_items.shrink_to_fit();
  return true;
}

void _qvHashMap::hashClear() {
  m_items = {};
  m_slots = {};
  m_text = {};
  m_unusedText = 0;
}

std::vector<_qvHashMap::Entry> _qvHashMap::entries() const {
  struct Placed : Entry {
    uint32_t bucket;
    uint64_t serialNumber;
  };

  std::vector<Placed> placed;
  placed.reserve(m_items.size());
  for (const Item& item : m_items) {
    const std::string_view key = keyOf(item);
    placed.push_back({{key, valueOf(item)}, bucketOf(key), item.serialNumber});
  }

  std::ranges::sort(placed, [](const Placed& a, const Placed& b) {
    return a.bucket != b.bucket ? a.bucket < b.bucket : a.serialNumber > b.serialNumber;
  });
  return {placed.begin(), placed.end()};
}

std::string _qvHashMap::toXml() const {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<hashtable>\r\n";
  for (const auto& [key, value] : entries()) {
    xml += "<e><k>";
    appendXmlEscaped(xml, key);
    xml += "</k><v>";
    appendXmlEscaped(xml, value);
    xml += "</v></e>\r\n";
  }
  return xml + "</hashtable>\r\n";
}

// Bernstein's djb2, over signed bytes.
uint32_t _qvHashMap::bucketOf(std::string_view key) const {
  uint32_t hash = 5381;
  for (const char c : key) hash = hash * 33 + static_cast<uint32_t>(static_cast<signed char>(c));
  return hash % m_bucketCount;
}

}  // namespace quorvan
