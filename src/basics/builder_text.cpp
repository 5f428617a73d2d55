#include "basics/builder_text.h"

#include <utility>

namespace quorvan {

void BuilderText::removeHead(size_t count) {
  if (count <= m_countedBytes) {
    m_countedUnits -= countUtf16Units(view().substr(0, count));
    m_countedBytes -= count;
  } else {
    m_countedBytes = m_countedUnits = 0;
  }

  m_removed += count;
  if (m_removed > view().size()) dropRemovedHead();
}

size_t BuilderText::getNumChars() const {
  const std::string_view uncounted = view().substr(m_countedBytes);
  if (uncounted.empty()) return m_countedUnits;

  // The last character may yet be completed by an append, so its count is not kept.
  const std::string_view settled = utf8Prefix(uncounted, uncounted.size() - 1);
  m_countedBytes += settled.size();
  m_countedUnits += countUtf16Units(settled);
  return m_countedUnits + countUtf16Units(uncounted.substr(settled.size()));
}

XString& BuilderText::edit() {
  dropRemovedHead();
  m_countedBytes = m_countedUnits = 0;
  return m_text;
}

void BuilderText::dropRemovedHead() {
  m_text.getUtf8Sb_rw().erase(0, std::exchange(m_removed, 0));
}

}  // namespace quorvan
