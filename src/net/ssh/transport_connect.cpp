// Connecting, the identification lines, re-keying and leaving.
#include <utility>

#include "core/ascii.h"
#include "core/url_object.h"
#include "net/socket/tcp_stream.h"
#include "net/socket/tls_endpoint.h"
#include "net/ssh/channel_stream.h"
#include "net/ssh/server_replies.h"

namespace quorvan {
namespace {

// Takes a connection from a host name to its first keys, and later renews the keys or says
// goodbye. Each attempt builds a new transport, opens a stream directly or through a jump, swaps
// identification lines and runs a key exchange. What a failed attempt left behind decides whether
// other settings deserve another try. The order is fixed: the key exchange needs the server's
// version, and bytes that came in behind the version line must reach the packet reader before it
// starts.
constexpr uint32_t disconnectByApplication = 11;

}  // namespace

Ref<SshTransport> SshTransport::sshConnectAndSetup(const HostPort& server, SshSettings& settings,
                                                   TcpSettings& tcp, const Ref<SshTransport>& jump,
                                                   SocketParams& sp, LogBase& log) {
  if (!hostNameIsClean(server.host, log)) return nullptr;
  SshSettings attempt = settings;
  if (containsSubstring(log.getOptions(), "KEX_DH_GEX_REQUEST_OLD")) attempt.useOldGexRequest = true;

  for (bool triedOtherGexRequest = false;;) {
    // Clears what the previous attempt left in the flags, so that the caller sees the outcome of
    // the last one only.
    sp.initFlags();
    auto transport = makeRef<SshTransport>(attempt);
    if (!transport->sshConnect(server, tcp, jump, sp, log)) return nullptr;

    if (transport->sshSetupConnection(sp, log)) {
      settings.allowCompression = transport->m_settings.allowCompression;
      settings.preferRsaHostKey = transport->m_settings.preferRsaHostKey;
      return transport;
    }
    if (jump || sp.aborted || !transport->changeSettingsForRetry(attempt, triedOtherGexRequest))
      return nullptr;
  }
}

// Each change can be made once: std::exchange returns the old value, so a setting that was already
// on gives false. With three possible changes there are at most four attempts.
bool SshTransport::changeSettingsForRetry(SshSettings& settings, bool& triedOtherGexRequest) const {
  if (m_kex.failedOverCompression()) return !std::exchange(settings.allowCompression, true);
  if (!m_kex.isAwaitingServerValues()) return false;

  // Whatever the exchange, since a server may also hang up over the form of the request it never saw.
  if (!std::exchange(triedOtherGexRequest, true)) {
    // Flips the form, whichever was tried first, so an attempt that began with the old request
    // goes on with the new one.
    settings.useOldGexRequest = !settings.useOldGexRequest;
    return true;
  }

  // An ending without error means that the connection was closed, not that a packet was corrupt or
  // a read failed. Only then is the RSA host key tried.
  const bool serverHungUp = m_ending && !m_ending->isError;
  return serverHungUp && !std::exchange(settings.preferRsaHostKey, true);
}

bool SshTransport::sshConnect(const HostPort& server, TcpSettings& tcp, const Ref<SshTransport>& jump,
                              SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "sshConnect"};
  if (jump) {
    m_jump = SshChannelStream::openDirectTcpChannel(jump, server, m_idleTimeoutMs, sp, log);
    m_stream = m_jump;
  } else {
    m_stream = openTcpStream(server, false, tcp, m_idleTimeoutMs, sp, log);
  }

  if (m_stream) m_socket = m_stream->getUnderlyingSocket();
  // One test for both cases: no stream could be opened, or the stream has no socket beneath it.
  if (!m_socket) {
    log.logData("hostname", withPasswordsMasked(server.host));
    return log.fail("Failed to establish initial TCP/IP connection", "port", server.port);
  }

  m_socket->setTcpNoDelay(true, log);
  log.logInfo("Established TCP/IP connection with SSH server");
  sessionLog().event("Established TCP/IP connection with SSH server");
  return true;
}

bool SshTransport::sshSetupConnection(SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "sshSetupConnection"};
  const std::string& version = m_settings.clientVersion;
  // RFC 4253, section 4.2: the identification is one line, and what followed a break would be read as more.
  if (containsAnyOf(version, lineEndChars))
    return log.fail("The client identifier holds CR, LF or NUL; nothing was sent.");
  log.logData("clientIdentifier", version);

  // Goes straight to the stream and not through the outbox, because the identification line is
  // plain text that precedes the first packet.
  if (!m_stream->send(asBytes(version + "\r\n"), m_idleTimeoutMs, sp, log)) {
    return log.fail("Failed to send initial protocol version string ");
  }
  sessionLog().add("TRAN> ", version);
  return readServerVersion(sp, log) && exchangeKeys(sp, log);
}

bool SshTransport::readServerVersion(SocketParams& sp, LogBase& log) {
  const auto endpoint = makeRef<TlsEndpoint>(m_stream);
  const std::optional<std::string> version = readServerIdentification(*endpoint, m_idleTimeoutMs, sp, log);
  if (!version) return false;

  log.setLastJsonString("serverVersion", *version);
  // "SSH-1.5" is refused, while "SSH-1.99" passes, as that is how a server announces that it
  // speaks version 2 as well as older ones.
  if (version->starts_with("SSH-1") && !version->starts_with("SSH-1.99")) {
    log.logError("The older SSH v1.* protocol is not supported.");
    return log.fail("Quorvan only implements the SSH v2.0 (or greater) protocol.");
  }

  sessionLog().add("TRAN< ", *version);
  log.logData("serverVersion", *version);
  // Has to be known before the key exchange, whose hash covers the identification lines of both
  // sides.
  m_kex.setServerVersion(*version);
  m_settings.adaptToServer(*version, log);
  // Reading the line may have taken in the start of the server's first packet. Those bytes are
  // gone from the stream, and without them the reader would begin in the middle of a packet.
  m_reader.input().append(endpoint->buffered());
  return true;
}

bool SshTransport::exchangeKeys(SocketParams& sp, LogBase& log) {
  uint32_t earlierCount = 0;
  {
    const CritSecExitor lock{guard()};
    // Read under the same lock that sends KEXINIT, so that a completion cannot slip in between.
    // The first exchange waits for 0 to become 1, a later one for 1 to become 2.
    earlierCount = m_kex.completedCount();
    if (!m_kex.sendKexInit(log)) return false;
  }
  return waitUntil([&] { return m_kex.completedCount() != earlierCount; }, m_idleTimeoutMs, sp, log) ||
         log.fail("The key exchange was not completed.");
}

bool SshTransport::reKey(SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "reKey"};
  return exchangeKeys(sp, log);
}

bool SshTransport::sendIgnore(SocketParams& sp, LogBase& log) {
  // During a key exchange this message is held back, and waitUntilSent then waits for the exchange
  // to finish first.
  post(SshFields{SshMsg::Ignore}.text({}));
  return waitUntilSent(m_idleTimeoutMs, sp, log) || log.fail("Error sending IGNORE message");
}

void SshTransport::sendDisconnect() {
  post(SshFields{SshMsg::Disconnect}
           .u32(disconnectByApplication)
           .text("disconnect by application")
           .text("en"));
  // post() has already offered the message to the socket. Whatever the socket did not take at once
  // is dropped here with the outbox.
  forceSocketClose();
}

std::string SshTransport::hostKeyFingerprint() const {
  const CritSecExitor lock{guard()};
  return m_kex.hostKeyFingerprint();
}

}  // namespace quorvan
