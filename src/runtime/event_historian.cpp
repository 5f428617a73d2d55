#include "runtime/event_historian.h"

namespace quorvan {

bool EventHistorian::PercentDone(uint32_t percent) {
  ProgressInfo("PercentDone", std::to_string(percent));
  m_percentDone = percent;
  return isAbortRequested();
}

void EventHistorian::ProgressInfo(Text name, Text value) {
  std::lock_guard lock{m_mutex};
  if (m_keepEventLog) m_events.push_back({std::string{name}, std::string{value}});
}

void EventHistorian::SendRate(int64_t byteCount, uint32_t bytesPerSecond) {
  ProgressInfo("SendByteCount", std::to_string(byteCount));
  ProgressInfo("SendBytesPerSec", std::to_string(bytesPerSecond));
}

void EventHistorian::ReceiveRate(int64_t byteCount, uint32_t bytesPerSecond) {
  ProgressInfo("RecvByteCount", std::to_string(byteCount));
  ProgressInfo("RecvBytesPerSec", std::to_string(bytesPerSecond));
}

void EventHistorian::restart() {
  m_percentDone = 0;
  clearAbortRequest();
}

std::vector<StringPair> EventHistorian::getEvents() const {
  std::lock_guard lock{m_mutex};
  return m_events;
}

void EventHistorian::clearEvents() {
  std::lock_guard lock{m_mutex};
  m_events.clear();
}

}  // namespace quorvan
