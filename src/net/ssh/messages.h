#pragma once

#include <string>

#include "core/ts_string_buffer.h"
#include "pki/keys/ssh_message.h"

namespace quorvan {

class LogBase;

// RFC 4250, section 4.1. The numbers from 30 to 49 and from 60 to 79 mean what the running method says.
enum class SshMsg : uint8_t {
  Disconnect = 1,
  Ignore = 2,
  Unimplemented = 3,
  Debug = 4,
  ServiceRequest = 5,
  ServiceAccept = 6,
  ExtInfo = 7,
  KexInit = 20,
  NewKeys = 21,
  KexDhInit = 30,
  GexRequestOld = 30,
  KexDhReply = 31,
  GexGroup = 31,
  GexInit = 32,
  GexReply = 33,
  GexRequest = 34,
  UserAuthRequest = 50,
  UserAuthFailure = 51,
  UserAuthSuccess = 52,
  UserAuthBanner = 53,
  UserAuthPkOk = 60,
  PasswordChangeRequest = 60,
  InfoRequest = 60,
  InfoResponse = 61,
  GlobalRequest = 80,
  RequestSuccess = 81,
  RequestFailure = 82,
  ChannelOpen = 90,
  OpenConfirmation = 91,
  OpenFailure = 92,
  WindowAdjust = 93,
  ChannelData = 94,
  ExtendedData = 95,
  ChannelEof = 96,
  ChannelClose = 97,
  ChannelRequest = 98,
  ChannelSuccess = 99,
  ChannelFailure = 100,
};

constexpr bool isKexMsgType(SshMsg type) {
  return type >= SshMsg::KexInit && type < SshMsg::UserAuthRequest;
}

constexpr bool isChannelMsgType(SshMsg type) {
  return type >= SshMsg::OpenConfirmation && type <= SshMsg::ChannelFailure;
}

// The payload must not be empty.
inline SshMsg getMsgType(ByteView payload) {
  return SshMsg{payload.front()};
}

// The number, for a message without a name.
std::string getMsgName(SshMsg type);

// A message, or any other sequence of SSH's data types. It wipes itself.
class SshFields {
public:
  SshFields() = default;
  explicit SshFields(SshMsg type) { m_bytes.appendChar(static_cast<uint8_t>(type)); }

  SshFields& flag(bool value);
  SshFields& u32(uint32_t value);
  SshFields& text(std::string_view value) { return blob(asBytes(value)); }
  SshFields& blob(ByteView value);
  SshFields& number(const QuorvanBignum& value);

  // Without a length.
  SshFields& raw(ByteView bytes);

  operator ByteView() const { return m_bytes; }

private:
  DataBuffer m_bytes = DataBuffer::secure();
};

// The text of `SessionLog`: a line for each message and event.
class SshSessionLog {
public:
  void setEnabled(bool enabled) { m_enabled = enabled; }
  bool isEnabled() const { return m_enabled; }
  std::string text() const { return m_text.copy(); }
  void clear() { m_text.clear(); }

  void sent(SshMsg type, std::string_view detail) { addMessage("TRAN> ", type, detail); }
  void received(SshMsg type, std::string_view detail) { addMessage("TRAN< ", type, detail); }
  void event(std::string_view text, std::string_view detail = {}) { add("TRAN* ", text, detail); }
  void add(std::string_view prefix, std::string_view text, std::string_view detail = {});

private:
  void addMessage(std::string_view prefix, SshMsg type, std::string_view detail);

  std::atomic<bool> m_enabled = false;
  _tsStringBuffer m_text;
};

// Where the state machines of a connection put what they have to say.
class SshMessageSink {
public:
  virtual ~SshMessageSink() = default;

  // Never waits. A failure ends the connection, and the next wait reports it. `detail` is for the session
  // log.
  virtual void post(ByteView payload, std::string_view detail = {}) = 0;

  SshSessionLog& sessionLog() { return m_sessionLog; }

private:
  SshSessionLog m_sessionLog;
};

}  // namespace quorvan
