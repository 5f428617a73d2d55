#include "basics/string_list.h"

#include <algorithm>

namespace quorvan {

bool StringList::contains(std::string_view text) const {
  if (!m_counts) {
    TextMap<size_t> counts;
    for (const std::string_view held : *this) ++counts[std::string{held}];
    m_counts = std::move(counts);
  }
  return m_counts->contains(text);
}

void StringList::insert(size_t index, std::string_view text) {
  const Entry entry = store(text);
  m_entries.insert(m_entries.begin() + static_cast<ptrdiff_t>(index), entry);
  count(text);
}

void StringList::replace(size_t index, std::string_view text) {
  uncount((*this)[index]);
  const Entry old = m_entries[index];
  m_entries[index] = store(text);
  count((*this)[index]);
  release(old);
}

void StringList::erase(size_t index) {
  uncount((*this)[index]);
  const Entry old = m_entries[index];
  m_entries.erase(m_entries.begin() + static_cast<ptrdiff_t>(index));
  if (m_entries.empty()) return clear();
  release(old);
}

void StringList::clear() {
  m_bytes.clear();
  m_bytes.shrink_to_fit();
  m_entries.clear();
  m_entries.shrink_to_fit();
  m_dead = 0;
  m_counts.reset();
}

void StringList::eraseIf(const std::function<bool(std::string_view)>& unwanted) {
  std::deque<Entry> kept;
  for (const Entry& entry : m_entries) {
    if (unwanted(std::string_view{m_bytes}.substr(entry.offset, entry.length)))
      m_dead += entry.length;
    else
      kept.push_back(entry);
  }
  m_entries = std::move(kept);
  m_counts.reset();
  if (m_entries.empty()) return clear();
  pack();
}

void StringList::sort(bool ascending) {
  const std::string_view bytes = m_bytes;
  const auto text = [bytes](const Entry& entry) { return bytes.substr(entry.offset, entry.length); };
  std::ranges::stable_sort(m_entries, [&](const Entry& a, const Entry& b) { return text(a) < text(b); });
  if (!ascending) std::ranges::reverse(m_entries);
}

void StringList::transform(const std::function<std::string(std::string_view)>& change) {
  std::string bytes;
  size_t total = 0;
  for (const Entry& entry : m_entries) total += entry.length;
  bytes.reserve(total);
  for (Entry& entry : m_entries) {
    const std::string changed = change(std::string_view{m_bytes}.substr(entry.offset, entry.length));
    entry = {bytes.size(), changed.size()};
    bytes += changed;
  }
  bytes.shrink_to_fit();
  m_bytes = std::move(bytes);
  m_dead = 0;
  m_counts.reset();
}

StringList::Entry StringList::store(std::string_view text) {
  const Entry entry{m_bytes.size(), text.size()};
  // A text that lies in this list's own buffer is copied first, since growing the buffer can move it.
  const std::less<const char*> before;
  const char* const start = m_bytes.data();
  if (!text.empty() && !before(text.data(), start) && before(text.data(), start + m_bytes.size()))
    m_bytes += std::string{text};
  else
    m_bytes += text;
  return entry;
}

// Called once no entry refers to the bytes.
void StringList::release(const Entry& entry) {
  m_dead += entry.length;
  if (m_dead > 4096 && m_dead > m_bytes.size() / 2) pack();
}

void StringList::pack() {
  std::string bytes;
  bytes.reserve(m_bytes.size() - m_dead);
  for (Entry& entry : m_entries) {
    const uint64_t offset = bytes.size();
    bytes.append(m_bytes, entry.offset, entry.length);
    entry.offset = offset;
  }
  m_bytes = std::move(bytes);
  m_dead = 0;
}

void StringList::count(std::string_view text) {
  if (m_counts) ++(*m_counts)[std::string{text}];
}

void StringList::uncount(std::string_view text) {
  if (!m_counts) return;
  const auto found = m_counts->find(text);
  if (found != m_counts->end() && --found->second == 0) m_counts->erase(found);
}

}  // namespace quorvan
