// Keys for unwrapping fetched S/MIME mail, the server's certificate, and connections through an SSH tunnel.
#include "files/fs/file_sys.h"
#include "mail/imap/cls_imap.h"
#include "net/connection/cls_socket.h"
#include "net/ssh/cls_ssh.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_ssh_key.h"
#include "pki/x509/certificate.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_xml_cert_vault.h"
#include "pki/x509/system_certs.h"
#include "runtime/method_frame.h"

namespace quorvan {

bool ClsImap::AddPfxSourceData(ByteView pfxBytes, Text pfxPassword) {
  MethodFrame call{*this, "AddPfxSourceData"};
  return call.finish(
      static_cast<bool>(getSystemCerts().addPfxSource(pfxBytes, pfxPassword.view(), call.log())));
}

bool ClsImap::AddPfxSourceFile(Text pfxFilePath, Text pfxPassword) {
  MethodFrame call{*this, "AddPfxSourceFile"};
  const auto pfx = FileSys::readEntireFile(pfxFilePath, call.log());
  if (!pfx) return call.fail();
  return call.finish(static_cast<bool>(getSystemCerts().addPfxSource(*pfx, pfxPassword.view(), call.log())));
}

bool ClsImap::SetDecryptCert(ClsCert& cert) {
  MethodFrame call{*this, "SetDecryptCert"};
  const Ref<Certificate> certificate = cert.requireCertificate(call.log());
  if (!certificate) return call.fail();
  if (!certificate->hasPrivateKey(call.log())) return call.fail("The certificate has no private key.");
  getSystemCerts().addCertificate(certificate, call.log());
  return call.finish(true);
}

bool ClsImap::SetDecryptCert2(ClsCert& cert, ClsPrivateKey& key) {
  MethodFrame call{*this, "SetDecryptCert2"};
  if (!key.key().isPrivateKey()) return call.fail("The private key is empty.");
  if (!cert.setPrivateKey(key.key(), call.log())) return call.fail();
  const Ref<Certificate> certificate = cert.requireCertificate(call.log());
  if (!certificate) return call.fail();
  getSystemCerts().addCertificate(certificate, call.log());
  return call.finish(true);
}

bool ClsImap::UseCertVault(ClsXmlCertVault& vault) {
  MethodFrame call{*this, "UseCertVault"};
  return call.finish(vault.addTo(getSystemCerts(), call.log()));
}

Ref<ClsCert> ClsImap::GetSslServerCert() {
  MethodFrame call{*this, "GetSslServerCert"};
  const Ref<Socket2>& connection = m_engine.connection();
  const Ref<Certificate> cert =
      connection ? connection->getRemoteServerCerts(&getSystemCerts(), call.log()) : nullptr;
  if (!cert) return call.fail("No SSL server certificate.  Check to make sure the connection was SSL.");
  return call.finish(ClsCert::createFromCert(cert, call.log(), &getSystemCerts()));
}

bool ClsImap::UseSsh(ClsSsh& ssh) {
  MethodFrame call{*this, "UseSsh"};
  const Ref<SshTransport> transport = ssh.getSshTransport();
  if (!transport)
    return call.fail("No SSH transport exists (the SSH object was not connected to an SSH server).");
  m_engine.closeSocket();
  clearSession();
  m_engine.tunnelSocket().takeSshTransport(transport);
  return call.finish(true);
}

bool ClsImap::UseSshTunnel(ClsSocket& tunnel) {
  MethodFrame call{*this, "UseSshTunnel"};
  const Ref<SshTransport> transport = tunnel.getSshTransport();
  if (!transport) return call.fail("No SSH tunnel established in the passed-in socket.");
  m_engine.closeSocket();
  clearSession();
  m_engine.tunnelSocket().takeSshTransport(transport);
  return call.finish(true);
}

bool ClsImap::SshOpenTunnel(Text sshHostname, int sshPort, ProgressEvent* events) {
  MethodFrame call{*this, "SshOpenTunnel", events};
  call.log().logData("sshHostname", sshHostname.view());
  call.log().logDataLong("port", sshPort);
  if (sshPort < 1 || sshPort > 65535) return call.fail("The SSH port is out of range.");
  m_engine.closeSocket();
  clearSession();
  SocketParams sp{call.monitor()};
  if (!m_engine.tunnelSocket().sshTunnel({sshHostname.getUtf8(), sshPort}, *this, sp, call.log())) {
    m_engine.dropTunnel();
    return call.fail();
  }
  return call.finish(true);
}

bool ClsImap::SshAuthenticatePw(Text sshLogin, Text sshPassword, ProgressEvent* events) {
  MethodFrame call{*this, "SshAuthenticatePw", events};
  SocketParams sp{call.monitor()};
  Socket2& tunnel = m_engine.tunnelSocket();
  if (!tunnel.usingSshTunnel()) return call.fail("No SSH tunnel is open.");
  return call.finish(tunnel.sshAuthenticatePw(sshLogin.view(), sshPassword.view(), sp, call.log()));
}

bool ClsImap::SshAuthenticatePk(Text sshLogin, ClsSshKey& privateKey, ProgressEvent* events) {
  MethodFrame call{*this, "SshAuthenticatePk", events};
  SocketParams sp{call.monitor()};
  Socket2& tunnel = m_engine.tunnelSocket();
  if (!tunnel.usingSshTunnel()) return call.fail("No SSH tunnel is open.");
  return call.finish(tunnel.sshAuthenticatePk(sshLogin.view(), privateKey.key(), sp, call.log()));
}

bool ClsImap::SshCloseTunnel(ProgressEvent* events) {
  MethodFrame call{*this, "SshCloseTunnel", events};
  clearSession();
  m_engine.dropTunnel();
  return call.finish(true);
}

}  // namespace quorvan
