// Sockets that run through an SSH server.
#include "net/connection/socket_call.h"
#include "net/ssh/cls_ssh.h"
#include "pki/keys/cls_ssh_key.h"

namespace quorvan {

Ref<SshTransport> ClsSocket::getSshTransport() const {
  const Ref<Socket2> connection = getConnectionRef();
  return connection ? connection->getSshTransport() : nullptr;
}

bool ClsSocket::SshOpenTunnel(const XString& hostname, int port, ProgressEvent* events) {
  SocketCall call{*this, "SshOpenTunnel", events};
  call.log().logData("sshHostname", hostname);
  call.log().logDataLong("port", port);
  setConnectFailReason(ConnectFailure::None);
  if (!checkAsyncInProgress(std::nullopt, call.log())) return call.fail();

  const Ref<Socket2> connection = checkRecreate(false, call.log());
  if (!connection) return call.fail();

  if (!connection->sshTunnel({hostname.getUtf8(), port}, *this, call.sp, call.log())) {
    setConnectFailReason(call.sp.connectFailReason);
    setGuarded(m_connection, nullptr);
    return call.fail();
  }

  connection->SetKeepAlive(m_options.keepAlive);
  connection->logSocketOptions(call.log());
  return call.finish(true);
}

bool ClsSocket::SshAuthenticatePw(const XString& login, const XString& password, ProgressEvent* events) {
  SocketCall call{*this, "SshAuthenticatePw", events};
  return call.finish(call.begin(Direction::Send) &&
                     call.connection().sshAuthenticatePw(login, password, call.sp, call.log()));
}

bool ClsSocket::SshAuthenticatePk(const XString& login, ClsSshKey& key, ProgressEvent* events) {
  SocketCall call{*this, "SshAuthenticatePk", events};
  return call.finish(call.begin(Direction::Send) &&
                     call.connection().sshAuthenticatePk(login, key.key(), call.sp, call.log()));
}

Ref<ClsSocket> ClsSocket::SshOpenChannel(const XString& hostname, int port, bool ssl, int maxWaitMs,
                                         ProgressEvent* events) {
  SocketCall call{*this, "SshOpenChannel", events};
  setConnectFailReason(ConnectFailure::None);
  if (!checkAsyncInProgress(std::nullopt, call.log())) return call.fail();
  if (!getConnectionRef()) return call.fail("No SSH tunnel for creating a new channel.");

  const Ref<SshTransport> transport = getSshTransport();
  if (!transport) return call.fail("Must be an SSH tunnel to create an SSH channel.");

  const Ref<ClsSocket> channel = makeRef<ClsSocket>();
  channel->copySettingsFrom(*this);
  channel->tlsSettings() = tlsSettings();
  channel->ensureConnection()->takeSshTransport(transport);

  const bool connected = channel->clsSocketConnect(hostname, port, ssl, maxWaitMs, call.sp, call.log());
  setConnectFailReason(static_cast<ConnectFailure>(channel->get_ConnectFailReason()));
  return call.finish(connected ? channel : nullptr);
}

bool ClsSocket::SshCloseTunnel(ProgressEvent* events) {
  SocketCall call{*this, "SshCloseTunnel", events};
  if (!call.begin(Direction::Send)) return call.fail();

  call.connection().sshCloseTunnel();
  return call.finish(true);
}

bool ClsSocket::UseSsh(ClsSsh& ssh) {
  SocketCall call{*this, "UseSsh"};
  const Ref<SshTransport> transport = ssh.getSshTransport();
  if (!transport)
    return call.fail("No SSH transport exists (the SSH object was not connected to an SSH server).");

  ensureConnection()->takeSshTransport(transport);
  ssh.put_StderrToStdout(false);
  return call.finish(true);
}

}  // namespace quorvan
