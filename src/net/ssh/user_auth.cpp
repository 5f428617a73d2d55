// Logging in with a password or a key.
#include "net/ssh/user_auth.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/split.h"
#include "net/ssh/signatures.h"
#include "pki/keys/ssh_key_blobs.h"

namespace quorvan {
namespace {

SshFields requestMessage(std::string_view login, std::string_view method, ByteView fields) {
  return SshFields{SshMsg::UserAuthRequest}.text(login).text("ssh-connection").text(method).raw(fields);
}

XString inAnsi(std::string_view text) {
  XString utf8 = XString::secure();
  utf8.getUtf8Sb_rw() = text;

  XString ansi = XString::secure();
  ansi.getUtf8Sb_rw() = utf8.getAnsi();
  return ansi;
}

// The names that a key is offered with, in order. Each refused offer costs one of the server's tries, so an
// RSA key takes the one name that the server's EXT_INFO prefers (RFC 8332), as OpenSSH's client does; only a
// server that names none is asked for SHA-256, then SHA-1.
std::vector<const SshSignatureAlgorithm*> algorithmsFor(const _qvPublicKey& key,
                                                        const std::optional<std::string>& serverSigAlgs) {
  const SshSignatureAlgorithm* own = findSshAlgorithm(sshSignatureAlgorithms, sshKeyType(key));
  if (!own) return {};
  if (!key.isRsa()) return {own};

  for (const SshSignatureAlgorithm& algorithm : sshSignatureAlgorithms) {
    const auto isNamed = [&](std::string_view name) { return equalsIgnoreCase(name, algorithm.name); };
    if (algorithm.keyType == own->keyType && serverSigAlgs &&
        std::ranges::any_of(split(*serverSigAlgs, ','), isNamed))
      return {&algorithm};
  }
  return {findSshAlgorithm(sshSignatureAlgorithms, "rsa-sha2-256"), own};
}

constexpr std::pair<std::string_view, std::string_view> keyUseLines[] = {
    {"ssh-dss", "Using a DSA key."},
    {"ssh-rsa", "Using an RSA key."},
    {"ssh-ed25519", "Using an Ed25519 key."},
    {"ecdsa-sha2-nistp256", "Using an ecdsa-sha2-nistp256 key."},
    {"ecdsa-sha2-nistp384", "Using an ecdsa-sha2-nistp384 key."},
    {"ecdsa-sha2-nistp521", "Using an ecdsa-sha2-nistp521 key."},
};

}  // namespace

bool SshUserAuth::succeed(std::string_view reason) {
  m_log.setLastJsonString("authResult", "success");
  m_log.setLastJsonString("authSuccessReason", reason);
  return true;
}

Failure SshUserAuth::fail(SshAuthFailure reason, std::string_view message, std::string_view jsonReason) {
  m_failReason = reason;
  if (!jsonReason.empty()) {
    m_log.setLastJsonString("authResult", "failed");
    m_log.setLastJsonString("authFailReason", jsonReason);
  }
  return m_log.fail(message);
}

// sshd ends the connection once a login has used up its tries (MaxAuthTries), and says so.
Failure SshUserAuth::failRead(std::string_view message) {
  const std::optional<SshTransport::Ending> ending = m_transport.ending();
  if (!ending || !ending->serverDisconnected) return fail(SshAuthFailure::Connection, message);

  m_log.logError(message);
  return fail(SshAuthFailure::Connection, "The server ended the connection: " + ending->disconnectReason);
}

Failure SshUserAuth::failProtocol(const Reply& reply) {
  m_log.logData("msgType", getMsgName(reply.type));
  return fail(SshAuthFailure::Protocol, "Unexpected reply during authentication.", "Protocol error");
}

bool SshUserAuth::requestUserAuthService() {
  if (m_transport.isAuthenticated())
    return fail(SshAuthFailure::AlreadyAuthenticated, "Already authenticated.");
  if (m_transport.isAuthServiceAccepted()) return true;

  const LogContextExitor context{m_log, "requestUserAuthService"};
  m_transport.postAuthRequest(SshFields{SshMsg::ServiceRequest}.text("ssh-userauth"), "ssh-userauth");
  if (!m_transport.readAuthReply(m_sp, m_log)) return failRead("Error reading service accept.");
  if (!m_transport.isAuthServiceAccepted()) {
    return fail(SshAuthFailure::Connection, "Unexpected response to ssh-userauth service request.");
  }

  m_log.logInfo("ssh-userauth service accepted.");
  return true;
}

std::optional<SshUserAuth::Reply> SshUserAuth::exchange(ByteView message, std::string_view detail) {
  m_transport.postAuthRequest(message, detail);
  return readReply();
}

std::optional<SshUserAuth::Reply> SshUserAuth::request(std::string_view login, std::string_view method,
                                                       ByteView fields) {
  return exchange(requestMessage(login, method, fields), method);
}

std::optional<SshUserAuth::Reply> SshUserAuth::readReply() {
  std::optional<DataBuffer> payload = m_transport.readAuthReply(m_sp, m_log);
  if (payload && getMsgType(*payload) == SshMsg::ServiceAccept) {
    m_log.logInfo("Received unexpected SERVICE_ACCEPT.");
    payload = m_transport.readAuthReply(m_sp, m_log);
  }
  if (!payload) return failRead("Error reading userauth response.");

  Reply reply{getMsgType(*payload), *payload};
  if (!reply.isFailure()) return reply;

  std::optional<SshAuthFailureReply> failure = SshAuthFailureReply::parse(*payload);
  if (!failure)
    return fail(SshAuthFailure::Protocol, "Failed to parse user auth failure message.", "Protocol error");
  reply.failure = std::move(*failure);
  m_transport.noteAuthMethods(reply.failure.methods);

  m_log.logDataBool("partialSuccess", reply.isPartialSuccess());
  m_log.logData("AuthList", reply.failure.methods);
  m_transport.sessionLog().event("Partial success", reply.isPartialSuccess() ? "1" : "0");
  m_transport.sessionLog().event("Auth list", reply.failure.methods);
  return reply;
}

std::optional<std::string> SshUserAuth::getAuthMethods() {
  const LogContextExitor context{m_log, "getAuthMethods"};
  if (!requestUserAuthService()) return std::nullopt;

  const std::optional<Reply> reply = request("test", "none", {});
  if (!reply) return std::nullopt;
  if (!reply->isSuccess() && !reply->isFailure()) return m_log.fail("Failed while requesting auth methods.");
  return reply->failure.methods;
}

// As the last failure of an earlier call gave them.
std::optional<SshUserAuth::Reply> SshUserAuth::knownMethods(std::string_view login) {
  std::optional<std::string> methods = m_transport.authMethodsFor(login);
  if (!methods) return std::nullopt;

  m_log.logData("AuthList", *methods);
  return Reply{.type = SshMsg::UserAuthFailure, .failure = {.methods = std::move(*methods)}};
}

bool SshUserAuth::sshAuthenticatePw(std::string_view login, std::string_view text) {
  const LogContextExitor context{m_log, "sshAuthenticatePw"};
  if (!requestUserAuthService()) return false;

  std::optional<Reply> offer = knownMethods(login);
  if (!offer) offer = request(login, "none", {});
  if (!offer) return false;
  if (offer->isSuccess()) {
    m_log.logInfo("No authentication is necessary...");
    m_log.setLastJsonString("authMethods.method[0]", "none");
    return true;
  }
  if (!offer->isFailure()) return failProtocol(*offer);

  for (size_t index = 0; const std::string_view method : split(offer->failure.methods, ',')) {
    m_log.setLastJsonString("authMethods.method[" + std::to_string(index++) + ']', method);
  }

  const TextPieces pieces = split(text, '|');
  const bool isChange =
      text.size() >= 5 && pieces.size() == 4 && pieces.front().empty() && pieces.back().empty();
  const Password password = isChange ? Password{pieces[1], pieces[2]} : Password{text};

  if (offer->allows("password")) return passwordAuth(login, password);
  if (offer->allows("keyboard-interactive")) return keyboardInteractiveAuth(login, password);
  return fail(SshAuthFailure::NoMethod, "No valid authentication methods found.",
              "No valid authentication methods");
}

std::optional<SshUserAuth::Reply> SshUserAuth::sendPassword(std::string_view login,
                                                            const Password& password) {
  SshFields fields;
  fields.flag(password.replacement.has_value()).text(password.current);
  if (password.replacement) {
    m_log.logInfo("Sending old and new passwords to both change the password and authenticate.");
    fields.text(*password.replacement);
  }
  return request(login, "password", fields);
}

bool SshUserAuth::passwordAuth(std::string_view login, const Password& password) {
  const LogContextExitor context{m_log, "passwordAuth"};
  m_log.setLastJsonString("chosenAuthMethod", "password");
  std::optional<Reply> reply = sendPassword(login, password);

  if (reply && reply->isFailure() && !reply->isPartialSuccess() && !password.replacement) {
    const XString ansiLogin = inAnsi(login);
    const XString ansiPassword = inAnsi(password.current);
    if (ansiLogin.view() != login || ansiPassword.view() != password.current) {
      m_log.logInfo("Retrying with ANSI login/password...");
      reply = sendPassword(ansiLogin, {ansiPassword});
    }
  }
  if (!reply) return false;

  if (reply->allows("keyboard-interactive") &&
      containsSubstring(m_log.getOptions(), "KeyboardInteractiveFollowup")) {
    const LogContextExitor followUp{m_log, "KeyboardInteractiveFollowup"};
    const std::optional<Reply> answer = skipEmptyPrompts(requestPrompts(login));
    if (!answer) return false;
    if (answer->isSuccess()) reply = answer;
  }
  if (!reply->isSuccess()) return failPassword(*reply);

  m_log.logInfo("Password authentication successful.");
  return succeed("Login and password are correct");
}

Failure SshUserAuth::failPassword(const Reply& reply) {
  if (reply.type == SshMsg::PasswordChangeRequest) {
    return fail(SshAuthFailure::PasswordChange, "Password change request.", "Password change request");
  }
  if (!reply.isFailure()) return failProtocol(reply);

  if (reply.isPartialSuccess()) {
    return fail(SshAuthFailure::Rejected, "Authentication failed or partial success. (1)",
                "Login and password correct, but server requires different or additional authentication, "
                "such as publickey.");
  }
  m_log.logError("This is likely a simple invalid login and/or password error,");
  return fail(SshAuthFailure::Rejected,
              "meaning your application did not send the correct login and/or password.",
              "Invalid login and/or password");
}

bool SshUserAuth::sshAuthenticatePk(std::string_view login, std::optional<std::string_view> password,
                                    const _qvPublicKey& key) {
  const LogContextExitor context{m_log, "sshAuthenticatePk"};
  if (key.isEmpty())
    return fail(SshAuthFailure::UnusableKey, "The SSH key object did not contain a loaded private key.");
  if (!key.isPrivateKey())
    return fail(SshAuthFailure::UnusableKey, "Requires a private key, not a public key.");

  const std::optional<DataBuffer> blob = keyToPublicKeyBlob(key, m_log);
  if (!blob) return fail(SshAuthFailure::UnusableKey, "Failed to get public key blob.");
  if (!requestUserAuthService()) return false;

  m_log.logData("keyFingerprint", key.getFingerprint(m_log).value_or(""));
  for (const auto& [type, line] : keyUseLines) {
    if (type == sshKeyType(key)) m_log.logInfo(line);
  }
  m_log.setLastJsonString("public_key_type",
                          key.isEcc() ? sshKeyType(key) : std::string{key.keyTypeProperty()});
  const std::optional<Reply> reply = offerKey(login, key, *blob);
  if (!reply) return false;
  if (reply->isSuccess()) {
    m_log.logInfo("Public-key authentication succeeded.");
    return succeed("Key is correct");
  }
  if (!reply->isFailure()) return failProtocol(*reply);

  if (password && reply->allows("password") &&
      (reply->isPartialSuccess() || m_log.hasOption("PubkeyOrPassword"))) {
    return continueWithPassword(login, *password, reply->isPartialSuccess());
  }
  m_log.logError("Authentication failed or partial success. (4)");
  if (!reply->isPartialSuccess()) {
    m_log.logError(
        "When partial success is 0, it means you are NOT using the correct private key that corresponds to "
        "the public key installed in the SSH user account.");
  }
  return fail(SshAuthFailure::Rejected, "Publickey authentication failed..", "Key or username is incorrect");
}

// A key is signed with only once the server has said that it would take it, so that a wrong key costs one
// try.
std::optional<SshUserAuth::Reply> SshUserAuth::offerKey(std::string_view login, const _qvPublicKey& key,
                                                        ByteView blob) {
  const std::vector<const SshSignatureAlgorithm*> algorithms =
      algorithmsFor(key, m_transport.serverSigAlgs());
  if (algorithms.empty()) return fail(SshAuthFailure::UnusableKey, "SSH has no algorithm for this key.");

  std::optional<Reply> reply;
  for (const SshSignatureAlgorithm* algorithm : algorithms) {
    m_log.logData("publicKeyAlgorithm", algorithm->name);
    m_transport.postAuthRequest(
        requestMessage(login, "publickey", SshFields{}.flag(false).text(algorithm->name).blob(blob)),
        "publickey");
    m_log.logInfo("Sent public-key request.");
    reply = readReply();
    if (!reply) return reply;
    if (reply->type == SshMsg::UserAuthPkOk) {
      m_log.logInfo("OK to proceed with publickey authentication.");
      return sendSignature(login, *algorithm, key, blob);
    }
    if (!reply->isFailure()) return reply;
    if (!reply->allows("publickey")) {
      return fail(SshAuthFailure::NoMethod, "Authentication failed or partial success. (3)",
                  "Publickey authentication not supported by the server");
    }
    m_log.logInfo("The server does not take this key.");
  }
  return reply;
}

std::optional<SshUserAuth::Reply> SshUserAuth::sendSignature(std::string_view login,
                                                             const SshSignatureAlgorithm& algorithm,
                                                             const _qvPublicKey& key, ByteView blob) {
  SshFields message =
      requestMessage(login, "publickey", SshFields{}.flag(true).text(algorithm.name).blob(blob));
  const auto signature =
      makeSshSignature(algorithm, key, SshFields{}.blob(m_transport.sessionId()).raw(message), m_log);
  if (!signature) return fail(SshAuthFailure::UnusableKey, "Publickey authentication failed.");

  m_transport.postAuthRequest(message.blob(*signature), "publickey");
  m_log.logInfo("Sent public-key request with signature.");
  return readReply();
}

bool SshUserAuth::continueWithPassword(std::string_view login, std::string_view password, bool keyAccepted) {
  m_log.logInfo("Continuing to authenticate with the password...");
  m_log.setLastJsonString("partialAuthResult",
                          keyAccepted ? "publickey success. continue to authenticate with password..."
                                      : "publickey failed. continue to authenticate with password...");

  const std::optional<Reply> reply = sendPassword(login, {password});
  if (!reply) return false;
  if (reply->isSuccess()) return succeed("Key and password are both correct");
  if (!reply->isFailure() || reply->isPartialSuccess()) return failPassword(*reply);
  return fail(SshAuthFailure::Rejected, "Received SSH2_MSG_USERAUTH_FAILURE response.",
              "Password is incorrect");
}

}  // namespace quorvan
