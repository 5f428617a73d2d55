#include "runtime/tasks/async_progress_event.h"

namespace quorvan {

bool AsyncProgressEvent::PercentDone(uint32_t percent) {
  m_percentDone = percent;
  return isAbortRequested();
}

void AsyncProgressEvent::ProgressInfo(Text name, Text value) {
  if (!m_keepProgressLog) return;
  std::lock_guard lock{m_mutex};
  m_infos.push_back({std::string{name}, std::string{value}});
}

size_t AsyncProgressEvent::getProgressInfoCount() const {
  std::lock_guard lock{m_mutex};
  return m_infos.size();
}

std::optional<AsyncProgressEvent::Info> AsyncProgressEvent::getProgressInfo(size_t index) const {
  std::lock_guard lock{m_mutex};
  if (index >= m_infos.size()) return std::nullopt;
  return m_infos[index];
}

void AsyncProgressEvent::removeProgressInfo(size_t index) {
  std::lock_guard lock{m_mutex};
  if (index < m_infos.size()) m_infos.erase(m_infos.begin() + static_cast<ptrdiff_t>(index));
}

void AsyncProgressEvent::clearProgressInfo() {
  std::lock_guard lock{m_mutex};
  m_infos.clear();
}

}  // namespace quorvan
