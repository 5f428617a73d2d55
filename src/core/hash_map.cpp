#include "core/hash_map.h"

#include <algorithm>

#include "core/xml_text.h"

namespace quorvan {
namespace {

constexpr int defaultBucketCount = 521;
constexpr int fewestBuckets = 101;

}  // namespace

_qvHashMap::_qvHashMap(int bucketCount)
    : m_bucketCount(bucketCount == 0 ? defaultBucketCount : std::max(bucketCount, fewestBuckets)) {}

void _qvHashMap::hashInsertString(std::string_view key, std::string_view value) {
  const auto [position, isNew] = m_slots.try_emplace(std::string{key});
  if (isNew) position->second.serialNumber = m_keysAdded++;
  position->second.value = value;
}

std::optional<std::string_view> _qvHashMap::hashLookupString(std::string_view key) const {
  const auto found = m_slots.find(key);
  if (found == m_slots.end()) return std::nullopt;
  return found->second.value;
}

bool _qvHashMap::hashDelete(std::string_view key) {
  const auto found = m_slots.find(key);
  if (found == m_slots.end()) return false;
  m_slots.erase(found);
  return true;
}

std::vector<_qvHashMap::Entry> _qvHashMap::entries() const {
  struct Placed : Entry {
    uint32_t bucket;
    uint64_t serialNumber;
  };

  std::vector<Placed> placed;
  placed.reserve(m_slots.size());
  for (const auto& [key, slot] : m_slots)
    placed.push_back({{key, slot.value}, bucketOf(key), slot.serialNumber});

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
