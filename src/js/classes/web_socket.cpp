#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"
#include "net/rest/cls_rest.h"
#include "net/rest/cls_web_socket.h"

namespace quorvan::js {

void defineWebSocket(Module& module) {
  using C = ClsWebSocket;
  module.eventClass<C>("WebSocket")
      .oneCommandAtATime()
      .doc(
          "A WebSocket client (RFC 6455) over the connection of a `Rest` object: `Rest.Connect`, "
          "`UseConnection`, `AddClientHeaders`, a GET of the endpoint with the `Rest` object, and "
          "`ValidateServerHandshake`; then frames go both ways. Each frame sent has a fresh random mask.")
      .logProperties()
      .loadTaskCaller()
      .topic("The handshake")
      .status("UseConnection", &C::UseConnection, {"connection"})
      .doc(
          "Takes `connection`, a connected `Rest` object, for the handshake; false when it has no "
          "connection.")
      .status("AddClientHeaders", &C::AddClientHeaders)
      .doc(
          "Adds the upgrade fields, with a new random key, to the request of the `Rest` object; false "
          "before `UseConnection`.")
      .status("ValidateServerHandshake", &C::ValidateServerHandshake)
      .doc(
          "Checks the answer of the `Rest` object's GET: status 101, the Upgrade and Connection tokens, "
          "the accept value of the key, no extension, and no subprotocol that the request did not offer. The "
          "connection then carries frames and no longer belongs to the `Rest` object. False when any check "
          "fails; after a 101, the connection is then closed.")
      .property("IsConnected", &C::get_IsConnected)
      .doc("Whether the connection is open.")
      .status("CloseConnection", &C::CloseConnection)
      .doc("Closes the connection without a Close frame. True.")
      .property("IdleTimeoutMs", &C::get_IdleTimeoutMs, &C::put_IdleTimeoutMs)
      .doc("Milliseconds that a read or send may wait; 30000 by default.")
      .property("UncommonOptions", &C::get_UncommonOptions)
      .doc(
          "The keywords of rarely needed behaviour; read-only here, and empty, since no member of this class "
          "reads any.")
      .topic("Sending")
      .status("SendFrame", &C::SendFrame, {content("stringToSend"), "finalFrame"}, withAsync)
      .doc(
          "Sends the UTF-8 text as a frame: the start of a text message, or a continuation after a frame "
          "that was not final. False when the send fails, is aborted or times out; the connection is then "
          "closed, since part of the frame may have gone.")
      .status("SendFrameSb", &C::SendFrameSb, {"sbToSend", "finalFrame"}, withAsync)
      .doc("As `SendFrame`, with the text of a `StringBuilder`.")
      .status("SendFrameBd", &C::SendFrameBd, {"bdToSend", "finalFrame"}, withAsync)
      .doc("As `SendFrame`, with the bytes of a `BinData`, which start a binary message.")
      .status("SendPing", &C::SendPing, {content("pingData")}, withAsync)
      .doc("Sends a Ping with at most 125 bytes of UTF-8 text. False when it is longer or the send fails.")
      .status("SendPong", &C::SendPong, {}, withAsync)
      .doc("Answers the last Ping with its own data, and clears `NeedSendPong`.")
      .status("SendClose", &C::SendClose, {"includeStatus", "statusCode", content("reason")}, withAsync)
      .doc(
          "Sends a Close frame, with `statusCode` (1000 to 1003, 1007 to 1014, or 3000 to 4999) and `reason` "
          "(at most 123 bytes) when `includeStatus` is true. A second Close fails with \"Already sent the "
          "Close frame.\".")
      .topic("Receiving")
      .status("ReadFrame", &C::ReadFrame, {}, withAsync)
      .doc(
          "Reads one frame, control frames included; the payload of a data frame joins the frame data. A "
          "frame that breaks the protocol fails, sends a Close with status 1002 (1007 for text that is not "
          "UTF-8) and closes: a masked frame, a reserved bit or opcode, a fragmented or long control frame, "
          "a continuation of no message, a message inside another, text that is not UTF-8, a Close of one "
          "byte, of a code that may not be sent, or with a reason that is not UTF-8. A frame that would take "
          "its message past 100 MiB (104,857,600 bytes) fails as soon as its header arrives, sends a Close "
          "with status 1009 and closes. After its Close the client reads and drops what still comes, until "
          "the server closes or for `IdleTimeoutMs`. A time-out loses nothing; `ReadFrameFailReason` tells "
          "why a read failed.")
      .test("PollDataAvailable", &C::PollDataAvailable)
      .doc("Whether bytes of a frame are waiting, without waiting for any.")
      .text("GetFrameData", &C::GetFrameData)
      .doc("The frame data gathered since the last take, as UTF-8 text, which it then empties.")
      .test("GetFrameDataBd", &C::GetFrameDataBd, {"binData"})
      .doc("Appends the frame data to `binData`, and empties it. True.")
      .test("GetFrameDataSb", &C::GetFrameDataSb, {"sb"})
      .doc("Appends the frame data, as UTF-8 text, to `sb`, and empties it. True.")
      .property("FrameDataLen", &C::get_FrameDataLen)
      .doc("How many bytes of frame data are waiting to be taken.")
      .property("FrameOpcode", &C::get_FrameOpcode)
      .doc("The last frame's kind: \"Continuation\", \"Text\", \"Binary\", \"Close\", \"Ping\" or \"Pong\".")
      .property("FrameOpcodeInt", &C::get_FrameOpcodeInt)
      .doc("The last frame's opcode as a number.")
      .property("FinalFrame", &C::get_FinalFrame)
      .doc("Whether the last frame ended its message.")
      .property("ReadFrameFailReason", &C::get_ReadFrameFailReason)
      .doc(
          "Why the last `ReadFrame` failed, as the `ReceiveFailReason` of `Socket`: 5 a time-out, 6 an "
          "abort, 10 a closed connection, 3 a frame that breaks the protocol or passes the bound of a "
          "message; 0 after success.")
      .topic("Control frames")
      .property("PingAutoRespond", &C::get_PingAutoRespond, &C::put_PingAutoRespond)
      .doc("Whether `ReadFrame` answers a Ping at once; true by default.")
      .property("NeedSendPong", &C::get_NeedSendPong)
      .doc("Whether a Ping is still to be answered with `SendPong`.")
      .property("PongAutoConsume", &C::get_PongAutoConsume, &C::put_PongAutoConsume)
      .doc("Whether `ReadFrame` skips a Pong and reads on; false by default.")
      .property("PongConsumed", &C::get_PongConsumed)
      .doc("Whether the last `ReadFrame` skipped a Pong.")
      .property("CloseAutoRespond", &C::get_CloseAutoRespond, &C::put_CloseAutoRespond)
      .doc("Whether `ReadFrame` answers a Close with one of its own; true by default.")
      .property("CloseReceived", &C::get_CloseReceived)
      .doc("Whether the server has sent a Close frame.")
      .property("CloseStatusCode", &C::get_CloseStatusCode)
      .doc("The status of the server's Close frame; 0 without one.")
      .property("CloseReason", &C::get_CloseReason)
      .doc("The reason of the server's Close frame.");
}

}  // namespace quorvan::js
