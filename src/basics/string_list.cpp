#include "basics/string_list.h"

namespace quorvan {

bool StringList::contains(std::string_view text) const {
  if (!m_counts) {
    TextMap<size_t> counts;
    for (const std::string& held : m_strings) ++counts[held];
    m_counts = std::move(counts);
  }
  return m_counts->contains(text);
}

void StringList::insert(size_t index, std::string text) {
  count(*m_strings.insert(m_strings.begin() + static_cast<ptrdiff_t>(index), std::move(text)));
}

void StringList::replace(size_t index, std::string text) {
  uncount(m_strings[index]);
  m_strings[index] = std::move(text);
  count(m_strings[index]);
}

void StringList::erase(size_t index) {
  uncount(m_strings[index]);
  m_strings.erase(m_strings.begin() + static_cast<ptrdiff_t>(index));
}

std::deque<std::string>& StringList::edit() {
  m_counts.reset();
  return m_strings;
}

void StringList::count(const std::string& text) {
  if (m_counts) ++(*m_counts)[text];
}

void StringList::uncount(const std::string& text) {
  if (m_counts && --(*m_counts)[text] == 0) m_counts->erase(text);
}

}  // namespace quorvan
