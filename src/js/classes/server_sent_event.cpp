/*
 * Binds the JavaScript class ServerSentEvent to ClsServerSentEvent: LoadEvent parses one event's
 * text, and the four read-only properties give the fields of the event loaded last.
 */
#include "js/frame/module.h"
#include "net/rest/cls_server_sent_event.h"

namespace quorvan::js {

void defineServerSentEvent(Module& module) {
  using C = ClsServerSentEvent;
  // The lines "data: a" and "data: b" give Data as a CRLF b CRLF, so even a single data line ends
  // with CRLF. C::unload is tied to a failing LoadEvent, so the properties do not go on showing
  // the event before it.
  module.plainClass<C>("ServerSentEvent")
      .doc(
          "The fields of one server-sent event, from a block that `Rest` wrote into a stream while reading a "
          "text/event-stream.")
      .lastMethodSuccess()
      .test("LoadEvent", &C::LoadEvent, {"eventText"})
      .failureReleases(&C::unload)
      .doc(
          "Reads the fields of `eventText` in place of those of the last event: data, event, id and retry. "
          "Lines may end with CR LF, LF or CR; one blank after a field's colon is dropped, the rest of the "
          "value is kept. Comments and unknown fields are skipped. True, unless `eventText` holds a NUL, "
          "which "
          "it refuses: the last event is then forgotten all the same.")
      .property("Data", &C::get_Data)
      .doc("The values of the event's data lines, each followed by CRLF.")
      .property("EventName", &C::get_EventName)
      .doc("The event's type; empty when it names none.")
      .property("LastEventId", &C::get_LastEventId)
      .doc("The event's id; empty when it has none.")
      .property("Retry", &C::get_Retry)
      .doc("The reconnection time that the event asks for, in milliseconds; 0 when it asks none.");
}

}  // namespace quorvan::js
