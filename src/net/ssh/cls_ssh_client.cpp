#include "net/ssh/cls_ssh_client.h"
#include "core/url_object.h"

#include "crypto/secure/cls_secure_string.h"
#include "pki/keys/cls_ssh_key.h"
#include "runtime/method_frame.h"

namespace quorvan {

_clsSshClient::_clsSshClient() {
  put_HttpProxyForHttp(false);
}

Ref<SshTransport> _clsSshClient::getSshTransport() const {
  const std::lock_guard lock{m_transportMutex};
  return m_transport;
}

void _clsSshClient::setSshTransport(Ref<SshTransport> transport) {
  const std::lock_guard lock{m_transportMutex};
  if (transport) m_serverEnding.clear();
  std::swap(m_transport, transport);
}

bool _clsSshClient::get_IsConnected() const {
  const Ref<SshTransport> transport = getSshTransport();
  return transport && transport->isConnected();
}

XString _clsSshClient::get_HostKeyFingerprint() const {
  const Ref<SshTransport> transport = getSshTransport();
  return transport ? transport->hostKeyFingerprint() : "";
}

void _clsSshClient::put_IdleTimeoutMs(int milliseconds) {
  m_idleTimeoutMs = std::max(milliseconds, 0);
  if (const auto transport = getSshTransport()) transport->setIdleTimeoutMs(m_idleTimeoutMs);
}

Ref<SshTransport> _clsSshClient::connectTransport(const _clsSshClient* jump, std::string_view hostname,
                                                  int port, SshSettings& settings, SocketParams& sp,
                                                  LogBase& log) {
  constexpr std::string_view scheme = "sftp://";
  constexpr int defaultPort = 22;

  if (hostname.starts_with(scheme)) hostname.remove_prefix(scheme.size());
  const HostPort server{std::string{hostname}, port != 0 ? port : defaultPort};
  log.logData("hostname", withPasswordsMasked(server.host));
  log.logDataLong("port", server.port);

  const Ref<SshTransport> jumpTransport = jump ? jump->getSshTransport() : nullptr;
  if (jump && !jumpTransport) return log.fail("Cannot open SSH channel -- no SSH connection exists.");

  settings.idleTimeoutMs = m_idleTimeoutMs;
  auto transport = SshTransport::sshConnectAndSetup(server, settings, tcpSettings(), jumpTransport, sp, log);
  if (transport) transport->getUnderlyingSocket()->logSocketOptions(log);
  return transport;
}

bool _clsSshClient::authenticate(const std::function<bool(SshUserAuth&)>& steps, MethodFrame& call) {
  const Ref<SshTransport> transport = checkConnected(call.log());
  if (!transport) {
    m_authFailReason = SshAuthFailure::Connection;
    const std::lock_guard lock{m_transportMutex};
    if (!m_serverEnding.empty()) {
      call.log().logError("The server ended the connection at an earlier login: " + m_serverEnding);
      call.log().logError("Connect again to log in.");
    }
    return false;
  }

  SocketParams sp{call.monitor()};
  SshUserAuth auth{*transport, sp, call.log()};
  const bool success = steps(auth);

  m_authFailReason = auth.failReason();
  m_passwordChangeRequested = auth.passwordChangeRequested();
  m_userAuthBanner = transport->authBanner();
  if (success) return true;

  if (const std::optional<SshTransport::Ending> ending = transport->ending();
      ending && ending->serverDisconnected) {
    const std::lock_guard lock{m_transportMutex};
    m_serverEnding = ending->disconnectReason;
  }
  handleLostConnection(call.log());
  return false;
}

bool _clsSshClient::logIn(std::string_view login, std::optional<std::string_view> password,
                          const ClsSshKey* key, MethodFrame& call) {
  const auto steps = [&](SshUserAuth& auth) {
    return key ? auth.sshAuthenticatePk(login, password, key->key())
               : auth.sshAuthenticatePw(login, *password);
  };
  return call.finish(authenticate(steps, call));
}

bool _clsSshClient::logInSecurely(ClsSecureString& login, ClsSecureString& password, const ClsSshKey* key,
                                  MethodFrame& call) {
  const std::optional<XString> loginText = login.getSecStringX(call.log());
  const std::optional<XString> passwordText = password.getSecStringX(call.log());
  if (!loginText || !passwordText) return call.fail();
  return logIn(*loginText, passwordText->view(), key, call);
}

bool _clsSshClient::AuthenticatePw(const XString& login, const XString& password, ProgressEvent* events) {
  MethodFrame call{*this, "AuthenticatePw", events};
  callStarts();
  return logIn(login, password.view(), nullptr, call);
}

bool _clsSshClient::AuthenticatePk(const XString& login, ClsSshKey& key, ProgressEvent* events) {
  MethodFrame call{*this, "AuthenticatePk", events};
  callStarts();
  return logIn(login, std::nullopt, &key, call);
}

bool _clsSshClient::AuthenticatePwPk(const XString& login, const XString& password, ClsSshKey& key,
                                     ProgressEvent* events) {
  MethodFrame call{*this, "AuthenticatePwPk", events};
  callStarts();
  return logIn(login, password.view(), &key, call);
}

bool _clsSshClient::AuthenticateSecPw(ClsSecureString& login, ClsSecureString& password,
                                      ProgressEvent* events) {
  MethodFrame call{*this, "AuthenticateSecPw", events};
  callStarts();
  return logInSecurely(login, password, nullptr, call);
}

bool _clsSshClient::AuthenticateSecPwPk(ClsSecureString& login, ClsSecureString& password, ClsSshKey& key,
                                        ProgressEvent* events) {
  MethodFrame call{*this, "AuthenticateSecPwPk", events};
  callStarts();
  return logInSecurely(login, password, &key, call);
}

std::optional<XString> _clsSshClient::StartKeyboardAuth(const XString& login, ProgressEvent* events) {
  MethodFrame call{*this, "StartKeyboardAuth", events};
  callStarts();
  call.log().logData("username", withLoginPasswordMasked(login));

  std::optional<XString> xml;
  authenticate([&](SshUserAuth& auth) { return (xml = auth.startKeyboardAuth(login)).has_value(); }, call);
  return call.finish(std::move(xml));
}

std::optional<XString> _clsSshClient::ContinueKeyboardAuth(const XString& response, ProgressEvent* events) {
  MethodFrame call{*this, "ContinueKeyboardAuth", events};
  callStarts();
  std::optional<XString> xml;
  authenticate([&](SshUserAuth& auth) { return (xml = auth.continueKeyboardAuth(response)).has_value(); },
               call);
  return call.finish(std::move(xml));
}

}  // namespace quorvan
