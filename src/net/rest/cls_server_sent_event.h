#pragma once

#include "runtime/cls_base.h"

namespace quorvan {

// `ServerSentEvent`: the fields of one event of a text/event-stream, as `Rest` hands the blocks on.
class ClsServerSentEvent final : public ClsBase {
public:
  XString get_Data() const;
  XString get_EventName() const;
  XString get_LastEventId() const;
  int get_Retry() const;

  bool LoadEvent(const XString& eventText);
  // Forgets the last event, as every load starts by doing.
  void unload();

private:
  XString m_data;
  XString m_eventName;
  XString m_lastEventId;
  int m_retry = 0;
};

}  // namespace quorvan
