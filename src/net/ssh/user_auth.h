#pragma once

#include "net/ssh/server_replies.h"
#include "net/ssh/transport.h"

namespace quorvan {

class _qvPublicKey;
struct SshSignatureAlgorithm;

// The values of `AuthFailReason`.
enum class SshAuthFailure {
  None = 0,
  Connection = 1,
  UnusableKey = 2,
  NoMethod = 3,
  Protocol = 4,
  Rejected = 5,
  AlreadyAuthenticated = 6,
  PasswordChange = 7,
};

// One call's attempt to log in (RFC 4252 and RFC 4256). Only USERAUTH_SUCCESS counts as having done so.
class SshUserAuth {
public:
  SshUserAuth(SshTransport& transport, SocketParams& sp, LogBase& log)
      : m_transport{transport}, m_sp{sp}, m_log{log} {}

  // Separated by commas.
  std::optional<std::string> getAuthMethods();

  // Answers prompts with the password where the server takes none directly. "|old|new|" also changes it.
  [[nodiscard]] bool sshAuthenticatePw(std::string_view login, std::string_view password);

  // The password is sent if the server wants it as well.
  [[nodiscard]] bool sshAuthenticatePk(std::string_view login, std::optional<std::string_view> password,
                                       const _qvPublicKey& key);

  // These give the server's prompts, or its word of success, as XML. A response is plain text, or XML with
  // the elements response1, response2...
  std::optional<std::string> startKeyboardAuth(std::string_view login);
  std::optional<std::string> continueKeyboardAuth(std::string_view response);

  SshAuthFailure failReason() const { return m_failReason; }
  bool passwordChangeRequested() const { return m_passwordChangeRequested; }

private:
  struct Reply {
    SshMsg type;
    DataBuffer payload;

    // Of USERAUTH_FAILURE.
    SshAuthFailureReply failure;

    bool isSuccess() const { return type == SshMsg::UserAuthSuccess; }
    bool isFailure() const { return type == SshMsg::UserAuthFailure; }
    bool isPartialSuccess() const { return failure.isPartialSuccess; }
    bool allows(std::string_view method) const { return failure.allows(method); }
  };

  struct Password {
    std::string_view current;
    std::optional<std::string_view> replacement;
  };

  bool requestUserAuthService();
  std::optional<Reply> exchange(ByteView message, std::string_view detail);
  std::optional<Reply> readReply();
  std::optional<Reply> request(std::string_view login, std::string_view method, ByteView fields);
  std::optional<Reply> knownMethods(std::string_view login);
  bool succeed(std::string_view reason);
  Failure fail(SshAuthFailure reason, std::string_view message, std::string_view jsonReason = {});
  Failure failProtocol(const Reply& reply);
  Failure failRead(std::string_view message);

  bool passwordAuth(std::string_view login, const Password& password);
  std::optional<Reply> sendPassword(std::string_view login, const Password& password);
  Failure failPassword(const Reply& reply);

  std::optional<Reply> offerKey(std::string_view login, const _qvPublicKey& key, ByteView blob);
  std::optional<Reply> sendSignature(std::string_view login, const SshSignatureAlgorithm& algorithm,
                                     const _qvPublicKey& key, ByteView blob);
  bool continueWithPassword(std::string_view login, std::string_view password, bool keyAccepted);

  // user_auth_keyboard.cpp
  bool keyboardInteractiveAuth(std::string_view login, const Password& password);
  std::optional<Reply> requestPrompts(std::string_view login);
  std::optional<Reply> sendResponses(const std::vector<std::string_view>& responses);
  std::optional<Reply> skipEmptyPrompts(std::optional<Reply> reply);
  std::optional<std::string> replyAsXml(const std::optional<Reply>& reply);

  SshTransport& m_transport;
  SocketParams& m_sp;
  LogBase& m_log;
  SshAuthFailure m_failReason = SshAuthFailure::None;
  bool m_passwordChangeRequested = false;
};

}  // namespace quorvan
