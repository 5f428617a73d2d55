/*
 * Runs the client side of a WebSocket over a socket taken from a ClsRest. UseConnection comes
 * first, then AddClientHeaders, then the GET sent through the Rest, then ValidateServerHandshake,
 * which moves the socket to m_connection and any early bytes to m_received. Outgoing frames pass
 * through sendFrame, which masks and writes them. Incoming bytes gather in m_received until
 * readOneFrame can cut a whole frame from them, and its data waits in m_frameData for one of the
 * GetFrameData calls. Send failures and fatal read failures end in dropConnection, after which a
 * new handshake is needed.
 */
#include "net/rest/cls_web_socket.h"

#include <algorithm>

#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "crypto/hash/hash.h"
#include "crypto/random/quorvan_rand.h"
#include "net/connection/cls_socket.h"
#include "net/http/http_fields.h"
#include "net/rest/cls_rest.h"
#include "platform/clock.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

using FailReason = ClsSocket::FailReason;

// The fixed text that RFC 6455 has both sides append to the key before hashing; with another value
// no accept value would match.
constexpr std::string_view acceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t receivePiece = 256 * 1024;

// Gives a fresh random key for one frame, as the protocol asks of clients. When no random bytes
// can be had, sendFrame sends nothing rather than fall back on a predictable mask.
std::optional<std::array<uint8_t, 4>> newMaskKey(LogBase& log) {
  std::array<uint8_t, 4> key;
  if (!QuorvanRand::randomBytes({key.data(), key.size()}, log)) return std::nullopt;
  return key;
}

// Section 4.1: the server names one of the subprotocols of the request, or none.
bool offersSubprotocol(std::string_view requestHeader, const TextPieces& chosen) {
  // Two fields in the answer are refused, even when both hold the same name.
  if (chosen.size() != 1) return false;
  const std::string_view name = trimmed(chosen.front());
  const HttpFields sent = HttpFields::parse(requestHeader);
  for (const std::string_view list : sent.findAll("Sec-WebSocket-Protocol")) {
    const TextPieces offered = splitAndTrim(list, ',');
    // The whole value is compared, case included: with "chat, superchat" offered, "chat" passes,
    // while "Chat" or the full list sent back does not.
    if (std::ranges::find(offered, name) != offered.end()) return true;
  }
  return false;
}

}  // namespace

ClsWebSocket::ClsWebSocket() = default;
ClsWebSocket::~ClsWebSocket() = default;

// A setting that a call reads is set under the lock, and read at once: only the script sets it.
void ClsWebSocket::put_CloseAutoRespond(bool on) {
  const CritSecExitor lock{*this};
  m_closeAutoRespond = on;
}

void ClsWebSocket::put_PingAutoRespond(bool on) {
  const CritSecExitor lock{*this};
  m_pingAutoRespond = on;
}

void ClsWebSocket::put_PongAutoConsume(bool on) {
  const CritSecExitor lock{*this};
  m_pongAutoConsume = on;
}

void ClsWebSocket::put_IdleTimeoutMs(int milliseconds) {
  const CritSecExitor lock{*this};
  // The member is unsigned, so a stored -1 would turn into a wait of 4294967295 ms.
  m_idleTimeoutMs = milliseconds < 0 ? 0 : milliseconds;
}

XString ClsWebSocket::get_CloseReason() const {
  const CritSecExitor lock{*this};
  return XString{m_closeReason};
}

bool ClsWebSocket::get_CloseReceived() const {
  const CritSecExitor lock{*this};
  return m_closeReceived;
}

int ClsWebSocket::get_CloseStatusCode() const {
  const CritSecExitor lock{*this};
  return m_closeStatusCode;
}

bool ClsWebSocket::get_FinalFrame() const {
  const CritSecExitor lock{*this};
  return m_finalFrame;
}

int ClsWebSocket::get_FrameDataLen() const {
  const CritSecExitor lock{*this};
  return static_cast<int>(m_frameData.size());
}

XString ClsWebSocket::get_FrameOpcode() const {
  const CritSecExitor lock{*this};
  return XString{opcodeName(static_cast<WsOpcode>(m_frameOpcode))};
}

int ClsWebSocket::get_FrameOpcodeInt() const {
  const CritSecExitor lock{*this};
  return m_frameOpcode;
}

bool ClsWebSocket::get_NeedSendPong() const {
  const CritSecExitor lock{*this};
  return m_needSendPong;
}

bool ClsWebSocket::get_PongConsumed() const {
  const CritSecExitor lock{*this};
  return m_pongConsumed;
}

int ClsWebSocket::get_ReadFrameFailReason() const {
  const CritSecExitor lock{*this};
  return m_readFailReason;
}

bool ClsWebSocket::get_IsConnected() {
  const CritSecExitor lock{*this};
  LogNull quiet;
  return m_connection && m_connection->isConnected(quiet);
}

void ClsWebSocket::dropConnection() {
  // The buffered bytes go with the socket, since half a frame of the old stream must not be taken
  // for the start of a new one.
  m_connection = nullptr;
  m_received.clear();
}

// A WebSocket has no heartbeat of its own: its waits call AbortCheck at the interval of the Rest that
// carries its connection.
ProgressMonitor* ClsWebSocket::monitorOf(MethodFrame& call) const {
  if (m_rest) call.monitor()->setHeartbeatMs(static_cast<uint32_t>(m_rest->get_HeartbeatMs()));
  return call.monitor();
}

bool ClsWebSocket::UseConnection(ClsRest& rest) {
  MethodFrame call{*this, "UseConnection"};
  if (!rest.hasConnectionForWebSocket()) return call.fail("The Rest object has no connection.");
  // The Rest is only remembered here. Its socket stays with it until ValidateServerHandshake,
  // because the upgrade request still has to travel as HTTP.
  m_rest = Ref<ClsRest>{&rest};
  dropConnection();
  return call.finish(true);
}

bool ClsWebSocket::AddClientHeaders() {
  MethodFrame call{*this, "AddClientHeaders"};
  if (!m_rest) return call.fail("No REST object has yet been provided.");
  DataBuffer nonce;
  // The 16 random bytes become 24 Base64 characters. m_key keeps them for ValidateServerHandshake,
  // so calling this again after the request went out makes the server's answer fail to match.
  if (!QuorvanRand::appendRandomBytes(16, nonce, call.log())) return call.fail();
  m_key = ContentCoding::encodeBase64(nonce.view());
  m_rest->setRequestField("Upgrade", "websocket");
  m_rest->setRequestField("Connection", "Upgrade");
  m_rest->setRequestField("Sec-WebSocket-Key", m_key);
  m_rest->setRequestField("Sec-WebSocket-Version", "13");
  return call.finish(true);
}

// RFC 6455, section 4.1: a 101, both tokens, the key's accept value, and no extension or subprotocol that was
// not offered. The connection, and whatever came after the answer, then belong to this object.
bool ClsWebSocket::ValidateServerHandshake() {
  MethodFrame call{*this, "ValidateServerHandshake"};
  LogBase& log = call.log();
  if (!m_rest) return call.fail("No REST object has yet been provided.");
  if (m_key.empty()) return call.fail("AddClientHeaders was not called.");

  const HttpResponseHeader* answer = m_rest->lastResponse();
  if (!answer) return call.fail("No response header.");
  // Any other status leaves the socket with the Rest, unlike the checks below, which take it away
  // and close it.
  if (answer->statusCode != HttpStatus::SwitchingProtocols) {
    log.logDataLong("responseStatusCode", answer->statusCode);
    return call.fail("The server did not switch protocols.");
  }
  // After a 101 the connection speaks neither HTTP nor, on a bad answer, WebSocket: it is closed.
  const auto refuse = [&](std::string_view why) {
    DataBuffer early;
    if (const Ref<Socket2> connection = m_rest->takeConnectionForWebSocket(early))
      connection->sockCloseNoLogging();
    return call.fail(why);
  };
  if (!answer->fields.hasToken("Upgrade", "websocket")) return refuse("The Upgrade field is not websocket.");
  if (!answer->fields.hasToken("Connection", "upgrade")) return refuse("The Connection field lacks Upgrade.");

  const std::string accept{trimmed(answer->fields.get("Sec-WebSocket-Accept"))};
  // The key is hashed as its Base64 text, not as the 16 bytes behind it, with the GUID after it.
  // SHA-1 gives 20 bytes, so a matching answer is 28 Base64 characters long.
  const auto digest = _qvHash::doHashBufferSet({asBytes(m_key), asBytes(acceptGuid)}, HashId::Sha1);
  if (!digest || accept != ContentCoding::encodeBase64(digest->view()))
    return refuse("The Sec-WebSocket-Accept value does not match the key.");
  if (answer->fields.has("Sec-WebSocket-Extensions"))
    return refuse("The server chose an extension that was not offered.");
  if (const auto chosen = answer->fields.findAll("Sec-WebSocket-Protocol"); !chosen.empty()) {
    if (!offersSubprotocol(m_rest->get_LastRequestHeader().getUtf8(), chosen)) {
      log.logData("subprotocol", chosen.front());
      return refuse("The server chose a subprotocol that was not offered.");
    }
  }

  // A server may send frames right behind its header. Bytes that were read along with it land in
  // m_received, where the first readOneFrame looks before it asks the socket.
  m_connection = m_rest->takeConnectionForWebSocket(m_received);
  if (!m_connection) return call.fail("The connection is gone.");
  // What an earlier connection left is cleared: a stale m_continuesMessage would send the first
  // frame as a continuation, and a stale m_closeSent would block the Close.
  m_continuesMessage = false;
  m_receivingMessage = false;
  m_messageSize = 0;
  m_closeSent = false;
  m_closeReceived = false;
  m_closeStatusCode = 0;
  m_closeReason.clear();
  m_frameData.clear();
  m_needSendPong = false;
  log.logInfo("The WebSocket handshake is complete.");
  return call.finish(true);
}

bool ClsWebSocket::CloseConnection() {
  MethodFrame call{*this, "CloseConnection"};
  if (m_connection) m_connection->sockCloseNoLogging();
  dropConnection();
  return call.finish(true);
}

bool ClsWebSocket::PollDataAvailable() {
  const CritSecExitor lock{*this};
  // True means that some bytes wait, not a whole frame, so a ReadFrame that follows may still
  // block. m_received is asked first because one receive can bring in more than the frame that was
  // wanted.
  if (!m_received.empty()) return true;
  if (!m_connection) return false;
  LogNull quiet;
  SocketParams sp;
  return m_connection->hasBufferedData() || m_connection->pollDataAvailable(sp, quiet);
}

bool ClsWebSocket::sendFrame(WsOpcode opcode, bool final, ByteView payload, SocketParams& sp, LogBase& log) {
  if (!m_connection) return log.fail("No WebSocket connection.");
  const auto key = newMaskKey(log);
  if (!key) return false;
  DataBuffer frame;
  // A client frame header takes at most 14 bytes: 2 fixed, 8 of extended length and 4 of mask key.
  frame.ensureBuffer(payload.size() + 14);
  appendClientFrame(frame, opcode, final, payload, *key);
  if (m_connection->sendBytes(frame.view(), m_idleTimeoutMs, sp, log)) return true;
  // Part of the frame may already be on the wire, and the server would read a further frame as the
  // rest of it, so the connection is given up.
  dropConnection();
  return log.fail("Failed to send the WebSocket frame.");
}

// A message begins as text or binary; after a frame that was not final, the next continues it.
bool ClsWebSocket::sendData(std::string_view method, WsOpcode opcode, ByteView payload, bool final,
                            ProgressEvent* events) {
  MethodFrame call{*this, method, events};
  SocketParams sp{monitorOf(call)};
  // The opcode asked for gives way here, so SendFrameBd inside an unfinished text message
  // continues that text. A call with final false and then one with true go out as Text and
  // Continuation.
  if (m_continuesMessage) opcode = WsOpcode::Continuation;
  if (!sendFrame(opcode, final, payload, sp, call.log())) return call.fail();
  // Changed only after a successful send, so a frame that never left does not turn the next one
  // into a continuation.
  m_continuesMessage = !final;
  return call.finish(true);
}

bool ClsWebSocket::SendFrame(const XString& text, bool finalFrame, ProgressEvent* events) {
  return sendData("SendFrame", WsOpcode::Text, text.bytes(), finalFrame, events);
}

bool ClsWebSocket::SendFrameSb(ClsStringBuilder& text, bool finalFrame, ProgressEvent* events) {
  // The copy keeps the payload fixed during the send, even if a progress callback changes the
  // builder.
  const XString copy = text.text();
  return sendData("SendFrameSb", WsOpcode::Text, copy.bytes(), finalFrame, events);
}

bool ClsWebSocket::SendFrameBd(ClsBinData& data, bool finalFrame, ProgressEvent* events) {
  const DataBuffer copy{data.data().view()};
  return sendData("SendFrameBd", WsOpcode::Binary, copy.view(), finalFrame, events);
}

bool ClsWebSocket::SendPing(const XString& text, ProgressEvent* events) {
  MethodFrame call{*this, "SendPing", events};
  if (text.getSizeUtf8() > 125) return call.fail("A ping carries at most 125 bytes.");
  SocketParams sp{monitorOf(call)};
  // Sent without sendData, so a ping between two parts of a message leaves m_continuesMessage as
  // it was. Control frames may not be split, hence the fixed final flag and the size limit above.
  return call.finish(sendFrame(WsOpcode::Ping, true, text.bytes(), sp, call.log()));
}

bool ClsWebSocket::SendPong(ProgressEvent* events) {
  MethodFrame call{*this, "SendPong", events};
  SocketParams sp{monitorOf(call)};
  // A pong must repeat the payload of its ping. Just the latest ping is kept, so after two
  // unanswered ones the second is answered.
  if (!sendFrame(WsOpcode::Pong, true, m_lastPing.view(), sp, call.log())) return call.fail();
  m_needSendPong = false;
  return call.finish(true);
}

bool ClsWebSocket::sendCloseFrame(ByteView payload, SocketParams& sp, LogBase& log) {
  // One Close goes out per connection, whether SendClose, the automatic reply or failConnection
  // sends it. The flag is set only once the frame has left, and the next handshake resets it.
  if (m_closeSent) return log.fail("Already sent the Close frame.");
  if (!sendFrame(WsOpcode::Close, true, payload, sp, log)) return false;
  m_closeSent = true;
  return true;
}

bool ClsWebSocket::SendClose(bool includeStatus, int statusCode, const XString& reason,
                             ProgressEvent* events) {
  MethodFrame call{*this, "SendClose", events};
  DataBuffer payload;
  if (includeStatus) {
    if (statusCode < 0 || !isSendableCloseCode(static_cast<uint32_t>(statusCode)))
      return call.fail("The close status must be 1000 to 1003, 1007 to 1014, or 3000 to 4999.");
    // The status goes high byte first: 1000 is 0x03E8, sent as 3 and 232. It uses 2 of the 125
    // bytes a control frame may hold, which leaves 123 for the reason. Without includeStatus the
    // reason is ignored and the payload stays empty.
    payload.appendChar(static_cast<uint8_t>(statusCode >> 8));
    payload.appendChar(static_cast<uint8_t>(statusCode));
    if (reason.getSizeUtf8() > 123) return call.fail("A close reason has at most 123 bytes.");
    payload.append(reason.bytes());
  }
  SocketParams sp{monitorOf(call)};
  return call.finish(sendCloseFrame(payload.view(), sp, call.log()));
}

void ClsWebSocket::failRead(int reason, LogBase& log) {
  m_readFailReason = reason;
  log.logDataLong("readFrameFailReason", reason);
}

// The rules of RFC 6455 that span frames: messages do not nest (section 5.4), a text message is UTF-8
// (section 8.1), and a Close carries a code that may be sent (section 7.4). The status to close with.
std::optional<uint16_t> ClsWebSocket::protocolFault(const WsFrame& frame, LogBase& log) {
  // Control frames return from inside the switch, before m_receivingMessage is touched, so a ping
  // between two parts does not end the message.
  switch (frame.opcode) {
    case WsOpcode::Continuation:
      if (!m_receivingMessage) {
        log.logError("A WebSocket continuation frame arrived with no message begun.");
        return closeProtocolError;
      }
      break;
    case WsOpcode::Text:
    case WsOpcode::Binary:
      if (m_receivingMessage) {
        log.logError("A new WebSocket message began inside an unfinished one.");
        return closeProtocolError;
      }
      m_receivingText = frame.opcode == WsOpcode::Text;
      m_receivedText.reset();
      break;
    case WsOpcode::Close:
      if (const auto fault = closePayloadFault(frame.payload)) {
        log.logError(*fault == closeInvalidData ? "The reason of the server's Close frame is not UTF-8."
                                                : "The server's Close frame has no valid status code.");
        return fault;
      }
      return std::nullopt;
    default: return std::nullopt;
  }
  m_receivingMessage = !frame.final;
  // Continuations feed the same checker as the first frame, so a character may be split between
  // frames: of the bytes C3 A9, a frame may end in C3 and the next begin with A9. Only the final
  // frame must leave no character unfinished.
  if (m_receivingText &&
      (!m_receivedText.feed(frame.payload) || (frame.final && !m_receivedText.complete()))) {
    log.logError("A WebSocket text message is not UTF-8.");
    return closeInvalidData;
  }
  return std::nullopt;
}

// Section 7.1.1: after its Close the client waits for the server to close, reading what is still on its way
// and keeping none of it, since closing on unread bytes resets the connection and may lose the Close. Within
// bounds, for a server that goes on sending.
void ClsWebSocket::awaitServerClose(SocketParams& sp) {
  constexpr uint64_t maxDiscarded = 128 * 1024 * 1024;
  // The time-out covers the whole wait and not each receive: with 30000 ms set and 12000 spent,
  // the next receive is given 18000.
  const uint64_t deadline = platform::monotonicMs() + m_idleTimeoutMs;
  LogNull quiet;
  DataBuffer discarded;
  for (uint64_t total = 0; total < maxDiscarded; total += discarded.size()) {
    const uint64_t now = platform::monotonicMs();
    discarded.clear();
    if (now >= deadline || !m_connection->receiveBytes(discarded, receivePiece,
                                                       static_cast<uint32_t>(deadline - now), sp, quiet))
      return;
  }
}

// Section 7.1.7: a Close with the status, unless one went already or the socket is gone, then the end.
bool ClsWebSocket::failConnection(uint16_t status, SocketParams& sp, LogBase& log) {
  // The result is false on every path, so readOneFrame can return it directly as its own failure.
  failRead(static_cast<int>(FailReason::Other), log);
  if (m_connection && !m_closeSent) {
    const uint8_t payload[] = {static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)};
    LogNull quiet;
    if (sendCloseFrame(payload, sp, quiet)) {
      log.logDataLong("sentCloseStatus", status);
      awaitServerClose(sp);
    }
  }
  // Tested again because a failed send of the Close has already dropped the connection.
  if (m_connection) m_connection->sockCloseNoLogging();
  dropConnection();
  return log.fail("The WebSocket connection failed.");
}

// Section 10.4: what is held for a message is bounded. A frame that would take its message past the bound is
// refused as soon as its header arrives, before any of its payload is kept.
bool ClsWebSocket::passesBound(const WsFrameHeader& header, LogBase& log) const {
  // True means that the frame is to be refused. Control frames are no part of a message and are
  // not counted.
  if (isControl(header.opcode)) return false;
  const uint64_t held = header.opcode == WsOpcode::Continuation && m_receivingMessage ? m_messageSize : 0;
  // The bound is compared by subtraction, because adding a huge declared size to held could
  // overflow. held cannot exceed the bound, since each frame counted in it passed this test. With
  // 60 MiB held, 40 MiB more still fits and one byte beyond that does not.
  if (header.payloadSize <= maxWsMessageSize - held) return false;
  log.logError("A WebSocket message would pass 100 MiB, the most that is read.");
  log.logDataLong("frameSize", static_cast<int64_t>(header.payloadSize));
  if (held != 0) log.logDataLong("messageSizeSoFar", static_cast<int64_t>(held));
  return true;
}

// Reads until one whole frame is held; a time-out keeps what arrived, for the next read.
bool ClsWebSocket::readOneFrame(SocketParams& sp, LogBase& log) {
  for (;;) {
    bool needMore = false;
    // Bytes already held are tried before the socket is read, since an earlier receive may have
    // brought this frame in whole.
    const auto header = parseServerFrameHeader(m_received.view(), needMore, log);
    if (header && passesBound(*header, log)) return failConnection(closeMessageTooBig, sp, log);
    const auto frame = header ? parseServerFrame(m_received.view(), needMore, log) : std::nullopt;
    if (frame) {
      if (const auto fault = protocolFault(*frame, log)) return failConnection(*fault, sp, log);
      m_frameOpcode = static_cast<int>(frame->opcode);
      m_finalFrame = frame->final;
      const ByteView payload = frame->payload;
      switch (frame->opcode) {
        case WsOpcode::Continuation:
        case WsOpcode::Text:
        case WsOpcode::Binary:
          // Appended, not replaced: the parts of a message, and whole messages not yet fetched,
          // gather here until a GetFrameData call empties it.
          m_frameData.append(payload);
          m_messageSize = (frame->opcode == WsOpcode::Continuation ? m_messageSize : 0) + payload.size();
          break;
        case WsOpcode::Ping:
          m_lastPing = DataBuffer{payload};
          m_needSendPong = true;
          break;
        case WsOpcode::Pong: break;
        case WsOpcode::Close:
          m_closeReceived = true;
          // The bytes 3 and 232 give 768 + 232 = 1000. A Close without a status is reported as 0.
          m_closeStatusCode = payload.size() >= 2 ? payload[0] << 8 | payload[1] : 0;
          m_closeReason = payload.size() > 2 ? std::string{asText(payload.subspan(2))} : std::string{};
          break;
      }
      // Copied before removeHead takes away the bytes that the frame was parsed from. The
      // automatic reply repeats the status without the reason, and an empty Close gets an empty
      // reply.
      DataBuffer closePayload{payload.first(std::min<size_t>(payload.size(), 2))};
      const WsOpcode opcode = frame->opcode;
      m_received.removeHead(frame->size);

      if (opcode == WsOpcode::Ping && m_pingAutoRespond) {
        if (!sendFrame(WsOpcode::Pong, true, m_lastPing.view(), sp, log)) return false;
        m_needSendPong = false;
      }
      if (opcode == WsOpcode::Close && m_closeAutoRespond && !m_closeSent &&
          !sendCloseFrame(closePayload.view(), sp, log))
        return false;
      return true;
    }
    // No frame and no need for more bytes means that what is held breaks the framing rules, which
    // further input cannot mend.
    if (!needMore) return failConnection(closeProtocolError, sp, log);
    if (!m_connection) {
      failRead(static_cast<int>(FailReason::NoConnection), log);
      return log.fail("No WebSocket connection.");
    }
    if (!m_connection->receiveBytes(m_received, receivePiece, m_idleTimeoutMs, sp, log)) {
      const FailReason reason = sp.aborted            ? FailReason::Aborted
                                : sp.hasOnlyTimeout() ? FailReason::Timeout
                                : sp.connectionClosed ? FailReason::Closed
                                                      : FailReason::FatalError;
      failRead(static_cast<int>(reason), log);
      // After a time-out or an abort the stream is still in step, and any part of a frame stays in
      // m_received, so ReadFrame can be called again. Other failures end the connection.
      if (reason != FailReason::Timeout && reason != FailReason::Aborted) dropConnection();
      return log.fail("Failed to receive a WebSocket frame.");
    }
  }
}

bool ClsWebSocket::ReadFrame(ProgressEvent* events) {
  MethodFrame call{*this, "ReadFrame", events};
  SocketParams sp{monitorOf(call)};
  m_readFailReason = 0;
  m_pongConsumed = false;
  for (;;) {
    if (!readOneFrame(sp, call.log())) return call.fail();
    // With m_pongAutoConsume on, a pong is swallowed and the loop waits for another frame.
    // m_pongConsumed stays true even when that later read fails.
    if (m_frameOpcode != static_cast<int>(WsOpcode::Pong) || !m_pongAutoConsume) break;
    m_pongConsumed = true;
  }
  return call.finish(true);
}

std::optional<XString> ClsWebSocket::GetFrameData() {
  LightFrame call{*this, "GetFrameData"};
  XString text{m_frameData.text()};
  // Fetching empties the buffer, so a second call gives empty text until more data is read.
  m_frameData.clear();
  return text;
}

bool ClsWebSocket::GetFrameDataBd(ClsBinData& bd) {
  const CritSecExitor lock{*this};
  // Adds to what bd already holds. The three getters share m_frameData, so bytes taken by one are
  // gone for the others.
  bd.data().append(m_frameData.view());
  m_frameData.clear();
  return true;
}

bool ClsWebSocket::GetFrameDataSb(ClsStringBuilder& sb) {
  const CritSecExitor lock{*this};
  sb.append(m_frameData.text());
  m_frameData.clear();
  return true;
}

}  // namespace quorvan
