#include "net/rest/cls_server_sent_event.h"

#include "core/numbers.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/utf8.h"

namespace quorvan {

XString ClsServerSentEvent::get_Data() const {
  const CritSecExitor lock{*this};
  return m_data;
}

XString ClsServerSentEvent::get_EventName() const {
  const CritSecExitor lock{*this};
  return m_eventName;
}

XString ClsServerSentEvent::get_LastEventId() const {
  const CritSecExitor lock{*this};
  return m_lastEventId;
}

int ClsServerSentEvent::get_Retry() const {
  const CritSecExitor lock{*this};
  return m_retry;
}

// Lines of "field: value"; a line that starts with ':' is a comment. One blank after the colon belongs to the
// syntax, the rest to the value. Each data line ends with CRLF here.
void ClsServerSentEvent::unload() {
  const CritSecExitor lock{*this};
  m_data.clear();
  m_eventName.clear();
  m_lastEventId.clear();
  m_retry = 0;
}

bool ClsServerSentEvent::LoadEvent(const XString& eventText) {
  const CritSecExitor lock{*this};
  unload();
  // A stream of events may begin with a byte-order mark, which is no part of its first field's name.
  for (std::string_view line : splitLines(withoutUtf8Bom(eventText.view()))) {
    if (line.empty() || line.starts_with(':')) continue;

    const size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (name == "data") {
      m_data.appendUtf8(value);
      m_data.appendUtf8("\r\n");
    } else if (name == "event") {
      m_eventName.setFromUtf8(value);
    } else if (name == "id") {
      m_lastEventId.setFromUtf8(value);
    } else if (name == "retry") {
      m_retry = parseNumber<int>(value).value_or(0);
    }
  }
  return true;
}

}  // namespace quorvan
