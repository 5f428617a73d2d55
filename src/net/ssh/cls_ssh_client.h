#pragma once

#include "net/socket/cls_tcp.h"
#include "net/ssh/user_auth.h"

namespace quorvan {

class ClsSecureString;
class ClsSshKey;
class MethodFrame;

// The base of the API classes that log in to an SSH server: the connection, and the ways to authenticate.
class _clsSshClient : public _clsTcp {
public:
  // Null without a connection. It never waits for a running method.
  Ref<SshTransport> getSshTransport() const;

  bool AuthenticatePw(const XString& login, const XString& password, ProgressEvent* events);
  bool AuthenticatePk(const XString& login, ClsSshKey& key, ProgressEvent* events);
  bool AuthenticatePwPk(const XString& login, const XString& password, ClsSshKey& key, ProgressEvent* events);
  bool AuthenticateSecPw(ClsSecureString& login, ClsSecureString& password, ProgressEvent* events);
  bool AuthenticateSecPwPk(ClsSecureString& login, ClsSecureString& password, ClsSshKey& key,
                           ProgressEvent* events);
  std::optional<XString> StartKeyboardAuth(const XString& login, ProgressEvent* events);
  std::optional<XString> ContinueKeyboardAuth(const XString& response, ProgressEvent* events);

  bool get_IsConnected() const;
  int get_AuthFailReason() const { return static_cast<int>(m_authFailReason.get()); }
  bool get_PasswordChangeRequested() const { return m_passwordChangeRequested; }
  XString get_HostKeyFingerprint() const;
  XString get_UserAuthBanner() const { return locked(m_userAuthBanner); }
  void put_UserAuthBanner(const XString& banner) { setLocked(m_userAuthBanner, banner); }
  int get_IdleTimeoutMs() const { return m_idleTimeoutMs; }
  void put_IdleTimeoutMs(int milliseconds);

protected:
  _clsSshClient();

  // Null, with the class's own words in the log, unless there is a live connection.
  virtual Ref<SshTransport> checkConnected(LogBase& log) = 0;

  // After a failure. Lets go of a connection that has ended.
  virtual void handleLostConnection(LogBase& log) = 0;

  // Through the connection of `jump`, if that is not null.
  Ref<SshTransport> connectTransport(const _clsSshClient* jump, std::string_view hostname, int port,
                                     SshSettings& settings, SocketParams& sp, LogBase& log);
  void setSshTransport(Ref<SshTransport> transport);

  // Runs `steps` on the connection, and keeps what the properties tell of it.
  bool authenticate(const std::function<bool(SshUserAuth&)>& steps, MethodFrame& call);

private:
  bool logIn(std::string_view login, std::optional<std::string_view> password, const ClsSshKey* key,
             MethodFrame& call);
  bool logInSecurely(ClsSecureString& login, ClsSecureString& password, const ClsSshKey* key,
                     MethodFrame& call);

  mutable std::mutex m_transportMutex;
  Ref<SshTransport> m_transport;
  std::string m_serverEnding;  // why the server ended the connection of a failed login; under the mutex

  XString m_userAuthBanner;
  AtomicValue<SshAuthFailure> m_authFailReason;
  AtomicValue<bool> m_passwordChangeRequested;
  AtomicValue<int> m_idleTimeoutMs = 30'000;
};

}  // namespace quorvan
