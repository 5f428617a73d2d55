#include "basics/cls_hashtable.h"

#include "basics/cls_string_builder.h"
#include "basics/cls_string_table.h"
#include "core/numbers.h"
#include "text/strings/param_set.h"

namespace quorvan {

_qvHashMap& ClsHashtable::map() {
  m_used = true;
  return m_map;
}

// Like every class's, asked under the object's lock.
size_t ClsHashtable::getMemoryUsage() const {
  constexpr size_t typicalEntrySize = 128;
  return m_map.getNumEntries() * typicalEntrySize;
}

bool ClsHashtable::AddStr(const XString& key, const XString& value) {
  CritSecExitor lock{*this};
  map().hashInsertString(key, value);
  return true;
}

bool ClsHashtable::AddInt(const XString& key, int value) {
  return AddStr(key, std::to_string(value));
}

bool ClsHashtable::AddQueryParams(const XString& query) {
  CritSecExitor lock{*this};
  _qvHashMap& entries = map();
  for (const auto& [key, value] : decodeQueryFields(query)) entries.hashInsertString(key, value);
  return true;
}

bool ClsHashtable::ToXmlSb(ClsStringBuilder& xml) {
  CritSecExitor lock{*this};
  return xml.Append(map().toXml());
}

std::optional<XString> ClsHashtable::LookupStr(const XString& key) const {
  CritSecExitor lock{*this};
  return m_map.hashLookupString(key);
}

int ClsHashtable::LookupInt(const XString& key) const {
  CritSecExitor lock{*this};
  return parseDecimalInt(m_map.hashLookupString(key).value_or(""));
}

bool ClsHashtable::Contains(const XString& key) const {
  CritSecExitor lock{*this};
  return m_map.hashContains(key);
}

bool ClsHashtable::ContainsIntKey(int key) const {
  return Contains(std::to_string(key));
}

bool ClsHashtable::GetKeys(ClsStringTable& keys) const {
  CritSecExitor lock{*this};
  for (const auto& entry : m_map.entries()) keys.append(entry.key);
  return m_used;
}

bool ClsHashtable::Remove(const XString& key) {
  CritSecExitor lock{*this};
  return m_map.hashDelete(key);
}

void ClsHashtable::Clear() {
  CritSecExitor lock{*this};
  m_map.hashClear();
}

bool ClsHashtable::ClearWithNewCapacity(int capacity) {
  CritSecExitor lock{*this};
  map() = _qvHashMap{capacity};
  return true;
}

}  // namespace quorvan
