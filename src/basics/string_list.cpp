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
  m_blocks.clear();
  m_entries.clear();
  m_entries.shrink_to_fit();
  m_room = m_held = m_dead = 0;
  m_counts.reset();
}

void StringList::eraseIf(const std::function<bool(std::string_view)>& unwanted) {
  std::deque<Entry> kept;
  for (const Entry& entry : m_entries) {
    if (unwanted(entry))
      m_dead += entry.size();
    else
      kept.push_back(entry);
  }
  m_entries = std::move(kept);
  m_counts.reset();
  if (m_entries.empty()) return clear();
  pack();
}

void StringList::sort(bool ascending) {
  std::ranges::stable_sort(m_entries);
  if (!ascending) std::ranges::reverse(m_entries);
}

void StringList::transform(const std::function<std::string(std::string_view)>& change) {
  StringList changed;
  for (const Entry& entry : m_entries) changed.m_entries.push_back(changed.store(change(entry)));
  m_counts.reset();
  *this = std::move(changed);
}

StringList::Entry StringList::store(std::string_view text) {
  // A block is never moved or grown, so a text that lies in one is still there when it is copied.
  constexpr size_t kBlockBytes = 64 * 1024;
  if (text.empty()) return {};
  char* at = nullptr;
  if (text.size() > kBlockBytes / 4) {
    // In a block of its own, before the open one, which keeps its room.
    at = m_blocks
             .emplace(m_blocks.empty() ? m_blocks.end() : m_blocks.end() - 1,
                      std::make_unique_for_overwrite<char[]>(text.size()))
             ->get();
    m_held += text.size();
  } else {
    if (m_room < text.size()) {
      m_blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
      m_held += kBlockBytes;
      m_room = kBlockBytes;
    }
    at = m_blocks.back().get() + (kBlockBytes - m_room);
    m_room -= text.size();
  }
  std::ranges::copy(text, at);
  return {at, text.size()};
}

// Called once no entry refers to the bytes.
void StringList::release(const Entry& entry) {
  m_dead += entry.size();
  if (m_dead > 64 * 1024 && m_dead > m_held / 2) pack();
}

void StringList::pack() {
  std::optional<TextMap<size_t>> counts = std::move(m_counts);
  transform([](std::string_view text) { return std::string{text}; });
  m_counts = std::move(counts);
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
