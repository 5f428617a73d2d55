#pragma once

#include <string>
#include <string_view>

#include "core/bytes.h"
#include "files/io/io_params.h"

namespace quorvan {

class SocketParams;
class TlsSessionInfo;

// The values of `ConnectFailReason`. The TLS engine has more of its own, from 100 up.
enum class ConnectFailure : int {
  None = 0,
  EmptyHostname = 1,
  DnsFailed = 2,
  DnsTimeout = 3,
  Aborted = 4,
  Internal = 5,
  Timeout = 6,
  Rejected = 7,
  MalformedUrl = 8,
  ProxyAuthRequired = 50,
  AsyncInProgress = 98,
  NoServerCert = 104,
  ServerCertInvalid = 106,
  ServerCertRequirement = 108,
};

// The reason in words, with its likely causes.
void logConnectFailReason(ConnectFailure reason, LogBase& log);

enum class SocketErrorKind : uint8_t { None, Reset, Aborted, WouldBlock, Other };

// Takes what the peer sends while a long send is still under way.
class SocketDataReceiver {
public:
  virtual ~SocketDataReceiver() = default;

  // False stops the send.
  virtual bool onSocketData(ByteView bytes, SocketParams& sp, LogBase& log) = 0;
};

// Travels with one call through every layer of a connection, and brings back why the call failed. Layers only
// set flags; whoever starts an operation clears them.
class SocketParams : public _qvIoParams {
public:
  using _qvIoParams::_qvIoParams;

  void initFlags();

  bool hasAnyError() const { return timedOut || hasNonTimeoutError(); }
  bool hasNonTimeoutError() const { return aborted || fatalError || connectionClosed || otherError; }
  bool hasOnlyTimeout() const { return timedOut && !hasNonTimeoutError(); }
  bool isAsync() const;

  // One entry under `tag` for each flag that is set.
  void logSocketResults(std::string_view tag, LogBase& log) const;

  void progressInfo(std::string_view name, std::string_view value) const;

  // Sets `aborted` when it answers true.
  [[nodiscard]] bool abortCheck(LogBase& log) override;

  bool isAborted(LogBase& log) override;
  bool isTimedOut() const override { return timedOut; }
  bool isSshChannelEof() const override { return sshChannelEof; }
  bool hasOperationError() const override { return hasAnyError(); }
  void setTimedOut() override { timedOut = true; }
  void setConnectionClosed() override { connectionClosed = true; }

  // The results, which `initFlags` clears.
  bool timedOut = false;
  bool aborted = false;
  bool fatalError = false;
  bool connectionClosed = false;
  bool otherError = false;  // a failed look-up, a fatal TLS alert
  bool sendWouldBlock = false;
  bool sshChannelClosed = false;
  bool sshChannelEof = false;
  bool tlsCloseNotifyReceived = false;
  SocketErrorKind socketErrorKind = SocketErrorKind::None;
  ConnectFailure connectFailReason = ConnectFailure::None;

  // What a connect learned of its proxy.
  bool connectedViaProxy = false;
  std::string proxyResponse;  // the head of the last reply to CONNECT

  // Set by the caller.
  uint64_t deadlineMs = 0;  // a monotonic time that no wait goes past; 0 for none
  const TlsSessionInfo* tlsSessionToResume = nullptr;
  SocketDataReceiver* socketDataReceiver = nullptr;
  bool logTimeouts = true;
};

// The parameters of a step that an abort never cuts short. A command is either not sent or sent whole and
// owed its reply, so its write is one: a write reported as failed after its bytes left (an abort is noticed
// after a chunk is written, and while a part of it waits for room) would leave that reply for the next
// command. Whoever pairs commands with replies heeds the abort before the write and, unless the reply itself
// must be known, while it is awaited.
class Unabortable final : public SocketParams {
public:
  bool abortCheck(LogBase&) override { return false; }
  bool isAborted(LogBase&) override { return false; }

  // Why the step failed, for the caller's parameters.
  void reportTo(SocketParams& sp) const {
    sp.timedOut = timedOut;
    sp.fatalError = fatalError;
    sp.connectionClosed = connectionClosed;
    sp.otherError = otherError;
    sp.sendWouldBlock = sendWouldBlock;
    sp.socketErrorKind = socketErrorKind;
  }
};

}  // namespace quorvan
