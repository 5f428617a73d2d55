#include "net/rest/cls_web_socket.h"

#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/string_ops.h"
#include "crypto/hash/hash.h"
#include "crypto/random/quorvan_rand.h"
#include "net/connection/cls_socket.h"
#include "net/rest/cls_rest.h"
#include "net/rest/web_socket_frames.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

using FailReason = ClsSocket::FailReason;

constexpr std::string_view acceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t receivePiece = 256 * 1024;

std::optional<std::array<uint8_t, 4>> newMaskKey(LogBase& log) {
  std::array<uint8_t, 4> key;
  if (!QuorvanRand::randomBytes({key.data(), key.size()}, log)) return std::nullopt;
  return key;
}

}  // namespace

ClsWebSocket::ClsWebSocket() = default;
ClsWebSocket::~ClsWebSocket() = default;

XString ClsWebSocket::get_CloseReason() const {
  const CritSecExitor lock{*this};
  return XString{m_closeReason};
}

int ClsWebSocket::get_FrameDataLen() const {
  const CritSecExitor lock{*this};
  return static_cast<int>(m_frameData.size());
}

XString ClsWebSocket::get_FrameOpcode() const {
  const CritSecExitor lock{*this};
  return XString{opcodeName(static_cast<WsOpcode>(m_frameOpcode))};
}

bool ClsWebSocket::get_IsConnected() {
  const CritSecExitor lock{*this};
  LogNull quiet;
  return m_connection && m_connection->isConnected(quiet);
}

void ClsWebSocket::dropConnection() {
  m_connection = nullptr;
  m_received.clear();
}

bool ClsWebSocket::UseConnection(ClsRest& rest) {
  MethodFrame call{*this, "UseConnection"};
  if (!rest.hasConnectionForWebSocket()) return call.fail("The Rest object has no connection.");
  m_rest = Ref<ClsRest>{&rest};
  dropConnection();
  return call.finish(true);
}

bool ClsWebSocket::AddClientHeaders() {
  MethodFrame call{*this, "AddClientHeaders"};
  if (!m_rest) return call.fail("No REST object has yet been provided.");
  DataBuffer nonce;
  if (!QuorvanRand::appendRandomBytes(16, nonce, call.log())) return call.fail();
  m_key = ContentCoding::encodeBase64(nonce.view());
  m_rest->setRequestField("Upgrade", "websocket");
  m_rest->setRequestField("Connection", "Upgrade");
  m_rest->setRequestField("Sec-WebSocket-Key", m_key);
  m_rest->setRequestField("Sec-WebSocket-Version", "13");
  return call.finish(true);
}

// RFC 6455, section 4.1: a 101, both tokens, and the key's accept value. The connection, and whatever came
// after the answer, then belong to this object.
bool ClsWebSocket::ValidateServerHandshake() {
  MethodFrame call{*this, "ValidateServerHandshake"};
  LogBase& log = call.log();
  if (!m_rest) return call.fail("No REST object has yet been provided.");
  if (m_key.empty()) return call.fail("AddClientHeaders was not called.");

  const HttpResponseHeader* answer = m_rest->lastResponse();
  if (!answer) return call.fail("No response header.");
  if (answer->statusCode != HttpStatus::SwitchingProtocols) {
    log.logDataLong("responseStatusCode", answer->statusCode);
    return call.fail("The server did not switch protocols.");
  }
  if (!answer->fields.hasToken("Upgrade", "websocket"))
    return call.fail("The Upgrade field is not websocket.");
  if (!answer->fields.hasToken("Connection", "upgrade"))
    return call.fail("The Connection field lacks Upgrade.");

  const std::string accept{trimmed(answer->fields.get("Sec-WebSocket-Accept"))};
  const auto digest = _qvHash::doHashBufferSet({asBytes(m_key), asBytes(acceptGuid)}, HashId::Sha1);
  if (!digest || accept != ContentCoding::encodeBase64(digest->view()))
    return call.fail("The Sec-WebSocket-Accept value does not match the key.");
  if (answer->fields.has("Sec-WebSocket-Extensions"))
    return call.fail("The server chose an extension that was not offered.");

  m_connection = m_rest->takeConnectionForWebSocket(m_received);
  if (!m_connection) return call.fail("The connection is gone.");
  m_continuesMessage = false;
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
  frame.ensureBuffer(payload.size() + 14);
  appendClientFrame(frame, opcode, final, payload, *key);
  if (m_connection->sendBytes(frame.view(), m_idleTimeoutMs, sp, log)) return true;
  dropConnection();
  return log.fail("Failed to send the WebSocket frame.");
}

// A message begins as text or binary; after a frame that was not final, the next continues it.
bool ClsWebSocket::sendData(std::string_view method, WsOpcode opcode, ByteView payload, bool final,
                            ProgressEvent* events) {
  MethodFrame call{*this, method, events};
  SocketParams sp{call.monitor()};
  if (m_continuesMessage) opcode = WsOpcode::Continuation;
  if (!sendFrame(opcode, final, payload, sp, call.log())) return call.fail();
  m_continuesMessage = !final;
  return call.finish(true);
}

bool ClsWebSocket::SendFrame(const XString& text, bool finalFrame, ProgressEvent* events) {
  return sendData("SendFrame", WsOpcode::Text, text.bytes(), finalFrame, events);
}

bool ClsWebSocket::SendFrameSb(ClsStringBuilder& text, bool finalFrame, ProgressEvent* events) {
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
  SocketParams sp{call.monitor()};
  return call.finish(sendFrame(WsOpcode::Ping, true, text.bytes(), sp, call.log()));
}

bool ClsWebSocket::SendPong(ProgressEvent* events) {
  MethodFrame call{*this, "SendPong", events};
  SocketParams sp{call.monitor()};
  if (!sendFrame(WsOpcode::Pong, true, m_lastPing.view(), sp, call.log())) return call.fail();
  m_needSendPong = false;
  return call.finish(true);
}

bool ClsWebSocket::sendCloseFrame(ByteView payload, SocketParams& sp, LogBase& log) {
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
    if (statusCode < 1000 || statusCode > 4999)
      return call.fail("The close status must be from 1000 to 4999.");
    payload.appendChar(static_cast<uint8_t>(statusCode >> 8));
    payload.appendChar(static_cast<uint8_t>(statusCode));
    if (reason.getSizeUtf8() > 123) return call.fail("A close reason has at most 123 bytes.");
    payload.append(reason.bytes());
  }
  SocketParams sp{call.monitor()};
  return call.finish(sendCloseFrame(payload.view(), sp, call.log()));
}

void ClsWebSocket::failRead(int reason, LogBase& log) {
  m_readFailReason = reason;
  log.logDataLong("readFrameFailReason", reason);
}

// Reads until one whole frame is held; a time-out keeps what arrived, for the next read.
bool ClsWebSocket::readOneFrame(SocketParams& sp, LogBase& log) {
  for (;;) {
    bool needMore = false;
    const auto frame = parseServerFrame(m_received.view(), needMore, log);
    if (frame) {
      m_frameOpcode = static_cast<int>(frame->opcode);
      m_finalFrame = frame->final;
      const ByteView payload = frame->payload;
      switch (frame->opcode) {
        case WsOpcode::Continuation:
        case WsOpcode::Text:
        case WsOpcode::Binary: m_frameData.append(payload); break;
        case WsOpcode::Ping:
          m_lastPing = DataBuffer{payload};
          m_needSendPong = true;
          break;
        case WsOpcode::Pong: break;
        case WsOpcode::Close:
          m_closeReceived = true;
          m_closeStatusCode = payload.size() >= 2 ? payload[0] << 8 | payload[1] : 0;
          m_closeReason = payload.size() > 2 ? std::string{asText(payload.subspan(2))} : std::string{};
          break;
      }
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
    if (!needMore) {
      failRead(static_cast<int>(FailReason::Other), log);
      if (m_connection) m_connection->sockCloseNoLogging();
      dropConnection();
      return false;
    }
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
      if (reason != FailReason::Timeout && reason != FailReason::Aborted) dropConnection();
      return log.fail("Failed to receive a WebSocket frame.");
    }
  }
}

bool ClsWebSocket::ReadFrame(ProgressEvent* events) {
  MethodFrame call{*this, "ReadFrame", events};
  SocketParams sp{call.monitor()};
  m_readFailReason = 0;
  m_pongConsumed = false;
  for (;;) {
    if (!readOneFrame(sp, call.log())) return call.fail();
    if (m_frameOpcode != static_cast<int>(WsOpcode::Pong) || !m_pongAutoConsume) break;
    m_pongConsumed = true;
  }
  return call.finish(true);
}

std::optional<XString> ClsWebSocket::GetFrameData() {
  LightFrame call{*this, "GetFrameData"};
  XString text{m_frameData.text()};
  m_frameData.clear();
  return text;
}

bool ClsWebSocket::GetFrameDataBd(ClsBinData& bd) {
  const CritSecExitor lock{*this};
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
