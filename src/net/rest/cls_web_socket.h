#pragma once

#include <string>

#include "core/data_buffer.h"
#include "net/rest/web_socket_frames.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsBinData;
class ClsRest;
class ClsStringBuilder;
class MethodFrame;
class ProgressMonitor;
class Socket2;
class SocketParams;

// `WebSocket` (RFC 6455) over the connection of a `Rest` object: the application connects the `Rest`, adds
// the client's upgrade fields, sends the GET, and validates the answer, after which the connection carries
// frames. No extension is offered.
class ClsWebSocket final : public ClsBase {
public:
  ClsWebSocket();
  ~ClsWebSocket() override;

  bool get_CloseAutoRespond() const { return m_closeAutoRespond; }
  void put_CloseAutoRespond(bool on);
  bool get_PingAutoRespond() const { return m_pingAutoRespond; }
  void put_PingAutoRespond(bool on);
  bool get_PongAutoConsume() const { return m_pongAutoConsume; }
  void put_PongAutoConsume(bool on);
  int get_IdleTimeoutMs() const { return static_cast<int>(m_idleTimeoutMs); }
  void put_IdleTimeoutMs(int milliseconds);
  XString get_CloseReason() const;
  bool get_CloseReceived() const;
  int get_CloseStatusCode() const;
  bool get_FinalFrame() const;
  int get_FrameDataLen() const;
  XString get_FrameOpcode() const;
  int get_FrameOpcodeInt() const;
  bool get_IsConnected();
  bool get_NeedSendPong() const;
  bool get_PongConsumed() const;
  int get_ReadFrameFailReason() const;

  bool UseConnection(ClsRest& rest);
  bool AddClientHeaders();
  bool ValidateServerHandshake();
  bool CloseConnection();
  bool PollDataAvailable();

  bool ReadFrame(ProgressEvent* events);
  std::optional<XString> GetFrameData();
  bool GetFrameDataBd(ClsBinData& bd);
  bool GetFrameDataSb(ClsStringBuilder& sb);

  bool SendFrame(const XString& text, bool finalFrame, ProgressEvent* events);
  bool SendFrameBd(ClsBinData& data, bool finalFrame, ProgressEvent* events);
  bool SendFrameSb(ClsStringBuilder& text, bool finalFrame, ProgressEvent* events);
  bool SendPing(const XString& text, ProgressEvent* events);
  bool SendPong(ProgressEvent* events);
  bool SendClose(bool includeStatus, int statusCode, const XString& reason, ProgressEvent* events);

private:
  ProgressMonitor* monitorOf(MethodFrame& call) const;
  bool sendFrame(WsOpcode opcode, bool final, ByteView payload, SocketParams& sp, LogBase& log);
  bool sendData(std::string_view method, WsOpcode opcode, ByteView payload, bool final,
                ProgressEvent* events);
  bool sendCloseFrame(ByteView payload, SocketParams& sp, LogBase& log);
  bool readOneFrame(SocketParams& sp, LogBase& log);
  std::optional<uint16_t> protocolFault(const WsFrame& frame, LogBase& log);
  bool passesBound(const WsFrameHeader& header, LogBase& log) const;
  bool failConnection(uint16_t status, SocketParams& sp, LogBase& log);
  void awaitServerClose(SocketParams& sp);
  void failRead(int reason, LogBase& log);
  void dropConnection();

  Ref<ClsRest> m_rest;
  Ref<Socket2> m_connection;
  std::string m_key;
  DataBuffer m_received;  // bytes of frames not yet read

  bool m_closeAutoRespond = true;
  bool m_pingAutoRespond = true;
  bool m_pongAutoConsume = false;
  uint32_t m_idleTimeoutMs = 30'000;

  bool m_continuesMessage = false;  // the last data frame sent was not final
  bool m_receivingMessage = false;  // the last data frame received was not final
  bool m_receivingText = false;
  uint64_t m_messageSize = 0;  // of the data received for the message, so far
  Utf8Checker m_receivedText;  // of the message being received
  bool m_closeSent = false;
  bool m_closeReceived = false;
  int m_closeStatusCode = 0;
  std::string m_closeReason;
  bool m_finalFrame = false;
  int m_frameOpcode = 0;
  DataBuffer m_frameData;
  DataBuffer m_lastPing;
  bool m_needSendPong = false;
  bool m_pongConsumed = false;
  int m_readFailReason = 0;
};

}  // namespace quorvan
