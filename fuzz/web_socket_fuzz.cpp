// WebSocket frames from a server, and the text blocks of server-sent events.
#include "core/log_base.h"
#include "net/rest/cls_server_sent_event.h"
#include "net/rest/web_socket_frames.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  ByteView rest{data, size};
  Utf8Checker text;
  // Bounds the work for one input; a parse that gives no frame ends it sooner.
  for (int frames = 0; frames < 64; ++frames) {
    bool needMore = false;
    const auto frame = parseServerFrame(rest, needMore, log);
    if (!frame) break;
    DataBuffer payload{frame->payload};
    // The mask goes on a copy, since the checks below read the frame's own payload.
    applyMask({payload.data(), payload.size()}, {1, 2, 3, 4});
    if (frame->opcode == WsOpcode::Close) {
      closePayloadFault(frame->payload);
    } else if (!isControl(frame->opcode)) {
      // A continuation keeps the checker's state, because a character may be split between frames:
      // E2 82 in one and AC in the next make one character.
      if (frame->opcode != WsOpcode::Continuation) text.reset();
      if (!text.feed(frame->payload)) text.reset();
      if (frame->final) text.complete();
    }
    rest = rest.subspan(frame->size);
  }

  auto event = makeRef<ClsServerSentEvent>();
  event->LoadEvent(XString{asText(ByteView{data, size})});
  event->get_Retry();
  return 0;
}
