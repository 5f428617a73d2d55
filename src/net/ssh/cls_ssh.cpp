// Connecting and disconnecting, and the properties that reach a live connection.
#include "net/ssh/cls_ssh.h"

#include "net/ssh/ssh_call.h"

namespace quorvan {

ClsSsh::ClsSsh() {
  tcpSettings().tcpNoDelay = true;
}

ClsSsh::~ClsSsh() {
  releaseTransport();
}

Ref<SshTransport> ClsSsh::checkConnected(LogBase& log) {
  if (Ref<SshTransport> transport = getSshTransport()) {
    log.logData("SshVersion", transport->serverVersion());
    if (transport->isConnected()) return transport;

    handleLostConnection(log);
    return log.fail("No longer connected to the SSH server.");
  }

  log.logError("Must first connect to the SSH server.");
  log.logError(
      "If the connection was inactive for a long period of time, the SSH server may have disconnected.");
  log.logError("The lost connection is discovered when the client tries to send a message.");
  log.logError("One preventative option is to periodically call SendIgnore to keep the connection active.");
  return log.fail(
      "An application can also check the IsConnected property and re-connect/re-authenticate/etc. to "
      "auto-recover.");
}

void ClsSsh::handleLostConnection(LogBase& log) {
  const Ref<SshTransport> transport = getSshTransport();
  const std::optional<SshTransport::Ending> ending = transport ? transport->ending() : std::nullopt;
  if (!ending) return;

  m_disconnectCode = static_cast<int>(ending->disconnectCode);
  m_disconnectReason = ending->disconnectReason;
  if (ending->serverDisconnected) {
    log.logInfo("Received SSH disconnect!");
    log.logDataLong("disconnectCode", m_disconnectCode);
    log.logData("disconnectReason", m_disconnectReason);
  } else {
    log.logError("Socket connection lost, all channels closed.");
  }
  releaseTransport();
}

// Other objects may go on using the connection. This one's channels end, and keep their data.
void ClsSsh::releaseTransport() {
  const Ref<SshTransport> transport = getSshTransport();
  if (!transport) return;

  m_savedSessionLog.setString(transport->sessionLog().text());
  setSshTransport(nullptr);

  for (const auto& [number, held] : m_channels) {
    const LockedChannel channel{held.channel};
    transport->channels().sendClose(*channel);
    channel->disconnected = true;
  }
}

bool ClsSsh::Connect(Text hostname, int port, ProgressEvent* events) {
  Call call{*this, "Connect_Ssh", events};
  return call.finish(connectWithRetry(nullptr, hostname, port, call));
}

bool ClsSsh::ConnectThroughSsh(ClsSsh& jump, Text hostname, int port, ProgressEvent* events) {
  Call call{*this, "ConnectThroughSsh_Ssh", events};
  return call.finish(connectWithRetry(&jump, hostname, port, call));
}

bool ClsSsh::connectWithRetry(const ClsSsh* jump, std::string_view hostname, int port, Call& call) {
  releaseTransport();
  m_serverIdentifier.clear();
  m_channelOpenFailCode = 0;
  m_channelOpenFailReason.clear();
  m_disconnectCode = 0;
  m_disconnectReason.clear();

  Ref<SshTransport> transport;
  for (bool mayRetry = m_settings.allowCompression;; mayRetry = false) {
    transport = connectTransport(jump, hostname, port, m_settings, call.sp, call.log());
    if (!transport) return false;
    if (transport->sendIgnore(call.sp, call.log()) && transport->isConnected()) break;

    // Some servers agree to compress, and hang up at the first compressed packet.
    call.log().logError("Lost connection after sending IGNORE.");
    if (!mayRetry || call.sp.aborted) return false;
    m_settings.allowCompression = false;
  }

  setSshTransport(transport);
  m_serverIdentifier = transport->serverVersion();
  m_sendsBareLf = containsSubstringNoCase(m_serverIdentifier, "SSH-2.0-Cisco-1.");
  if (m_sendsBareLf) {
    call.log().logInfo(
        "Cisco SSH server requires commands sent with bare-LF line endings (not CRLF line endings).");
  }
  return true;
}

void ClsSsh::disconnect() {
  if (const auto transport = getSshTransport()) transport->forceSocketClose();
  releaseTransport();
}

void ClsSsh::Disconnect() {
  const MethodFrame call{*this, "Disconnect"};
  disconnect();
}

// Servers do not let the user name change afterwards, so the connection is of no further use.
ClsSsh::MaybeText ClsSsh::GetAuthMethods(ProgressEvent* events) {
  MethodFrame call{*this, "GetAuthMethods", events};
  MaybeText methods;
  authenticate([&](SshUserAuth& auth) { return (methods = auth.getAuthMethods()).has_value(); }, call);
  disconnect();
  return methods;
}

bool ClsSsh::ReKey(ProgressEvent* events) {
  Call call{*this, "ReKey", events};
  return call.finish(call.checkConnected() && call.settle(call.transport->reKey(call.sp, call.log())));
}

bool ClsSsh::SendIgnore(ProgressEvent* events) {
  Call call{*this, "SendIgnore", events};
  return call.finish(call.checkConnected() && call.settle(call.transport->sendIgnore(call.sp, call.log())));
}

void ClsSsh::put_HostKeyAlg(Text name) {
  setLocked(m_settings.preferRsaHostKey, prefersRsaHostKey(name.getUtf8()));
}

void ClsSsh::put_KeepSessionLog(bool on) {
  setLocked(m_settings.keepSessionLog, on);
  if (const auto transport = getSshTransport()) transport->sessionLog().setEnabled(on);
}

XString ClsSsh::get_SessionLog() const {
  const Ref<SshTransport> transport = getSshTransport();
  return transport ? transport->sessionLog().text() : m_savedSessionLog.copy();
}

void ClsSsh::put_StderrToStdout(bool on) {
  const CritSecExitor lock{*this};
  m_stderrToStdout = on;
  for (const auto& [number, held] : m_channels) LockedChannel {
      held.channel
      } -> options.stderrToStdout = on;
}

void ClsSsh::put_SoRcvBuf(int size) {
  MethodFrame call{*this, "SoRcvBuf"};
  _clsTcp::put_SoRcvBuf(size);
  if (const auto transport = getSshTransport())
    transport->getUnderlyingSocket()->setSoRcvBuf(size, call.log());
}

void ClsSsh::put_SoSndBuf(int size) {
  MethodFrame call{*this, "SoSndBuf"};
  _clsTcp::put_SoSndBuf(size);
  if (const auto transport = getSshTransport())
    transport->getUnderlyingSocket()->setSoSndBuf(size, call.log());
}

void ClsSsh::put_TcpNoDelay(bool on) {
  MethodFrame call{*this, "TcpNoDelay"};
  _clsTcp::put_TcpNoDelay(on);

  const Ref<SshTransport> transport = getSshTransport();
  if (transport && on) transport->getUnderlyingSocket()->setTcpNoDelay(true, call.log());
}

}  // namespace quorvan
