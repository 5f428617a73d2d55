// SMTP and POP3 through an SSH tunnel: both engines run their connections over one SSH transport.
#include "core/log_base.h"
#include "mail/smtppop/cls_mailman.h"
#include "net/connection/cls_socket.h"
#include "net/connection/socket2.h"
#include "net/ssh/cls_ssh.h"
#include "net/ssh/transport.h"
#include "pki/keys/cls_ssh_key.h"
#include "runtime/method_frame.h"

namespace quorvan {

bool ClsMailMan::useSshTransport(Ref<SshTransport> transport, SocketParams& sp, LogBase& log) {
  // The POP3 session runs on the old route, and a new one would not know its marks: they are committed first,
  // as a change of server or account commits them.
  const bool committed = commitBeforeClosing(sp, log);
  // A connection made without the tunnel, or through another, is not the one asked for now.
  m_smtp.closeSmtpConnection();
  LogNull quiet;
  m_pop3.closePopConnection(quiet);
  m_smtp.sshTransport = transport;
  m_pop3.sshTransport = std::move(transport);
  return committed;
}

bool ClsMailMan::SshOpenTunnel(const XString& sshHostname, int sshPort, ProgressEvent* events) {
  MethodFrame call{*this, "SshOpenTunnel", events};
  SocketParams sp{call.monitor()};
  const auto tunnel = makeRef<Socket2>();
  if (!tunnel->sshTunnel({sshHostname.getUtf8(), sshPort}, *this, sp, call.log())) {
    setConnectFailReason(sp.connectFailReason);
    return call.fail();
  }
  // The old tunnel stays until the session on it has ended.
  const bool committed = useSshTransport(tunnel->getSshTransport(), sp, call.log());
  m_sshTunnel = tunnel;
  return call.finish(committed);
}

bool ClsMailMan::SshAuthenticatePw(const XString& login, const XString& password, ProgressEvent* events) {
  MethodFrame call{*this, "SshAuthenticatePw", events};
  if (!m_sshTunnel) return call.fail("No SSH tunnel exists: call SshOpenTunnel first.");
  SocketParams sp{call.monitor()};
  return call.finish(m_sshTunnel->sshAuthenticatePw(login.getUtf8(), password.getUtf8(), sp, call.log()));
}

bool ClsMailMan::SshAuthenticatePk(const XString& login, ClsSshKey& key, ProgressEvent* events) {
  MethodFrame call{*this, "SshAuthenticatePk", events};
  if (!m_sshTunnel) return call.fail("No SSH tunnel exists: call SshOpenTunnel first.");
  SocketParams sp{call.monitor()};
  return call.finish(m_sshTunnel->sshAuthenticatePk(login.getUtf8(), key.key(), sp, call.log()));
}

bool ClsMailMan::SshCloseTunnel(ProgressEvent* events) {
  MethodFrame call{*this, "SshCloseTunnel", events};
  SocketParams sp{call.monitor()};
  const bool committed = useSshTransport(nullptr, sp, call.log());
  if (m_sshTunnel) m_sshTunnel->sshCloseTunnel();
  m_sshTunnel = nullptr;
  return call.finish(committed);
}

bool ClsMailMan::UseSsh(ClsSsh& ssh) {
  MethodFrame call{*this, "UseSsh"};
  Ref<SshTransport> transport = ssh.getSshTransport();
  if (!transport)
    return call.fail("No SSH transport exists (the SSH object was not connected to an SSH server).");
  ssh.put_StderrToStdout(false);
  SocketParams sp{call.monitor()};
  const bool committed = useSshTransport(std::move(transport), sp, call.log());
  m_sshTunnel = nullptr;
  return call.finish(committed);
}

bool ClsMailMan::UseSshTunnel(ClsSocket& socket) {
  MethodFrame call{*this, "UseSshChannel"};
  Ref<SshTransport> transport = socket.getSshTransport();
  if (!transport) return call.fail("No SSH tunnel established in the passed-in socket.");
  SocketParams sp{call.monitor()};
  const bool committed = useSshTransport(std::move(transport), sp, call.log());
  m_sshTunnel = nullptr;
  return call.finish(committed);
}

}  // namespace quorvan
