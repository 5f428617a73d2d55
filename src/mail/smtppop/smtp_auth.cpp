// The SMTP connection: logging in, by each mechanism the server offers.
#include "core/url_object.h"
#include "mail/smtppop/smtp_conn.h"
#include "mail/smtppop/smtp_conn_common.h"

#include "mime/dot_stuffer.h"

#include <array>

#include "auth/ntlm_login.h"
#include "auth/sasl.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/split.h"
#include "files/fs/file_sys.h"
#include "files/io/output.h"
#include "mime/dot_stuffer.h"
#include "mime/email2.h"
#include "mime/mime_field.h"
#include "net/connection/socket2.h"
#include "net/socket/cls_tls.h"
#include "net/socket/socket_params.h"
#include "net/socket/tcp_stream.h"
#include "net/ssh/transport.h"
#include "platform/clock.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/hex_escape.h"
#include "text/codecs/punycode.h"

namespace quorvan {

using smtp_conn::base64;
using smtp_conn::isStatusClass2;

// ---- authentication

namespace {

// A LOGIN exchange can be refused after the user name or after the password, and both refusals end
// with this same text.
constexpr std::string_view kCheckCredentials =
    "Check your username/password or your SMTP server's auth settings";

}  // namespace

// This is the value logged as login_method. LOGIN comes from the default branch, so a mechanism
// added without a case here would be logged as LOGIN.
std::string_view SmtpConnImpl::loginMethodName(unsigned mechanism) {
  switch (mechanism) {
    case kXoauth2: return "XOAUTH2";
    case kCramMd5: return "CRAM_MD5";
    case kPlain: return "PLAIN";
    case kNtlm: return "NTLM";
    case kMsn: return "MSN";
    default: return "LOGIN";
  }
}

// The text follows the mechanism that was chosen, not the one that ran last: when kNtlm or kMsn
// falls back to AUTH LOGIN, a failure is still reported as NTLM or MSN.
std::string_view SmtpConnImpl::failedLoginText(unsigned mechanism) {
  switch (mechanism) {
    case kXoauth2: return "Failed to login using XOAUTH2 method";
    case kCramMd5: return "Failed to login using CRAM-MD5 method";
    case kPlain: return "Failed to login using PLAIN method";
    case kNtlm: return "Failed to login using NTLM method";
    case kMsn: return "Failed to login using MSN method";
    default: return "Failed to login using LOGIN method";
  }
}

// Picks one mechanism from what the last EHLO listed in m_mechanisms, the configured method and
// the credentials at hand, and passes it to authenticateWith. smtpConnect has to come first, since
// it fills m_mechanisms and m_effectiveAuth. True does not prove a login: with method NONE, or
// without credentials, the call succeeds without sending anything, and m_authenticated stays as it
// was.
bool SmtpConnImpl::smtpAuthenticate(_clsTls& settings, SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "smtpAuthenticate"};
  if (!isConnected(log)) return log.fail("Not connected.");
  if (equalsIgnoreCase(trimmed(authMethod), "NONE")) {
    log.logInfo("Not authenticating because SmtpAuthMethod is NONE");
    log.setLastJsonString("smtpAuth.method", "none");
    return true;
  }
  // Cleared so that a login which gets no reply does not leave the status of an earlier command
  // behind.
  lastStatus = 0;
  lastStatusText.clear();
  std::string user{trimmed(userName)};
  XString secret = XString::secure();
  // The caller's password: a U+FEFF that begins it is one of its characters.
  secret.setVerbatim(trimmed(password.getUtf8()));
  if (equalsIgnoreCase(trimmed(m_effectiveAuth), "ntlm")) {
    // NTLM without credentials stands for the user that runs this process.
    if (user.empty()) user = "default";
    // Both values must be non-empty, or the check for missing credentials below would skip the
    // login and return true. The name "default" is also what the kNtlm case of authenticateWith
    // tests for.
    if (secret.isEmpty()) secret.setFromUtf8("default");
  }
  // A token can take the place of the password: with a user name and a token, an empty password
  // does not skip the login.
  const bool useToken = !oauth2Token.isEmpty();
  if (user.empty()) log.logInfo("No SMTP login provided.");
  if (secret.isEmpty() && !useToken) log.logInfo("No SMTP password or OAuth2 access token provided.");

  // A copy, so that the configured method narrows this login only and m_mechanisms keeps what the
  // server listed.
  unsigned offered = m_mechanisms;
  std::string method = toUpperAscii(m_effectiveAuth);
  // The method is upper-cased and must then match a name exactly: "cram-md5" is found, while
  // "CRAM_MD5", as loginMethodName spells it, is not. A name outside the table, or an empty one,
  // leaves the whole offer open.
  static constexpr std::pair<std::string_view, unsigned> kSettings[] = {
      {"LOGIN", kLogin}, {"PLAIN", kPlain},    {"CRAM-MD5", kCramMd5}, {"NTLM", kNtlm},
      {"MSN", kMsn},     {"OAUTH2", kXoauth2}, {"XOAUTH2", kXoauth2}};
  // If the server lists LOGIN and PLAIN, the setting "plain" leaves kPlain alone, and the setting
  // "NTLM" leaves 0.
  for (const auto& [name, flag] : kSettings) {
    if (method == name) offered &= flag;
  }
  // This counts as success, so that mail can go through a server that asks for no login. It stands
  // before the choice of mechanism, so a server that offers only unsupported ones does not fail a
  // caller who gave no credentials.
  if (user.empty() || (secret.isEmpty() && !useToken)) {
    log.logInfo("Skipping SMTP authentication because no login/password provided.");
    log.logData("login_method", "NONE or already authenticated");
    return true;
  }
  // The offer is 0 when the server listed nothing known, and also when the configured method is
  // not among those listed. The method is "NONE" here when ehlo set it after a bare AUTH line;
  // LOGIN is then not tried, and the call ends in the refusal for mechanism 0 below.
  if (offered == 0 && method != "NONE") {
    log.logInfo("This SMTP server did not list authentication methods.");
    log.logInfo("Defaulting to LOGIN authentication method.");
    offered = kLogin;
  }

  // The order of the branches is the order of preference: token, LOGIN, NTLM, MSN, CRAM-MD5,
  // PLAIN. A server that lists PLAIN, LOGIN and CRAM-MD5 gets LOGIN for a password; CRAM-MD5 is
  // used there only if the method setting names it.
  unsigned mechanism = 0;
  // A token is also used where only LOGIN is on offer, which includes the default set above for a
  // server that listed nothing. Where the setting has narrowed the offer to PLAIN, the token is
  // passed over.
  if ((offered & (kLogin | kXoauth2)) && useToken) {
    mechanism = kXoauth2;
  } else if (secret.isEmpty()) {
    // Only a token was given and the offer has no use for it, so this ends in the refusal below.
    mechanism = 0;
  } else if (offered & kLogin) {
    mechanism = kLogin;
  } else if (offered & kNtlm) {
    mechanism = kNtlm;
  } else if (offered & kMsn) {
    mechanism = kMsn;
  } else if (offered & kCramMd5) {
    mechanism = kCramMd5;
  } else if (offered & kPlain) {
    mechanism = kPlain;
  } else if (offered & (kDigestMd5 | kGssapi | kKerberos)) {
    // Reached only when nothing implemented here is on offer. Where several of these are listed,
    // the error names the first of DIGEST-MD5, GSSAPI and Kerberos.
    failReason = "AuthFailure";
    if (offered & kDigestMd5) {
      log.logData("login_method", "DIGEST-MD5");
      return log.fail("DIGEST-MD5 login method not supported");
    }
    if (offered & kGssapi) {
      log.logData("login_method", "GSSAPI");
      return log.fail("GSSAPI login method not supported");
    }
    log.logData("login_method", "Kerberos-V4");
    return log.fail("Kerberos v4 login method not supported");
  }
  if (mechanism == 0) {
    // Credentials were given, so going on without a login would send as nobody.
    failReason = "AuthFailure";
    // No branch above tests kAnonymous, so a server that offers it alone arrives here and gets an
    // error that names it.
    if (offered & kAnonymous) {
      log.logData("login_method", "anonymous");
      return log.fail("Anonymous login method not supported");
    }
    log.logData("login_method", "NONE or already authenticated");
    return log.fail("The server offers no login method for these credentials.");
  }
  log.logData("login_method", loginMethodName(mechanism));

  // A reference and not a copy: the secret may be cleared only after the retry below has used it.
  const XString& credential = mechanism == kXoauth2 ? oauth2Token : secret;
  // Receives the server's answer to the opening command, in which the retry below looks for a
  // demand for TLS. The PLAIN case does not fill it, so that mechanism gets no retry.
  std::optional<SmtpResponse> first;
  bool ok = authenticateWith(mechanism, user, credential, sp, log, first);
  // Some servers refuse AUTH in the clear with a text such as "530 Must issue a STARTTLS command
  // first". The login is then tried once more over TLS, unless startTls was already set.
  if (!ok && first && containsSubstringNoCase(first->text(), "STARTTLS") && !startTls && isConnected(log)) {
    LogContextExitor retry{log, "autoStartTls"};
    bool rejected = false;
    bool usedHelo = false;
    // The hello is repeated because what the server listed before TLS no longer holds. The
    // mechanism is not chosen again: the retry uses the one picked above.
    if (doStartTls(settings, true, rejected, sp, log) && sayHello(usedHelo, sp, log)) {
      // The setting and its copy in m_session change together. connectionIsReady compares the two,
      // and a difference would make the next smtpConnect drop this connection.
      startTls = true;
      m_session.startTls = true;
      first.reset();
      ok = authenticateWith(mechanism, user, credential, sp, log, first);
    } else if (rejected) {
      closeSmtpConnection();
    }
  }
  if (!ok) log.logInfo(failedLoginText(mechanism));
  secret.secureClear();
  log.setLastJsonBool("smtpAuth.success", ok);
  // Written for both outcomes, so a failed second login also takes back an earlier success.
  m_authenticated = ok;
  return ok;
}

// Reads the reply that decides a LOGIN, PLAIN or CRAM-MD5 exchange. The label is more than log
// text: the exact string "AUTH LOGIN password" selects the longer advice, so it must stay the same
// here and in the kLogin case.
bool SmtpConnImpl::finalAuthReply(std::string_view label, SocketParams& sp, LogBase& log) {
  const std::optional<SmtpResponse> reply = readReply(sp, log);
  // When the connection is lost, readReply has already noted why, and AuthFailure must not be
  // written over that reason.
  if (!reply) return false;
  log.setLastJsonInt("smtpAuth.statusCode", reply->status);
  if (isStatusClass2(reply->status)) return true;
  failReason = "AuthFailure";
  log.setLastJsonString("smtpAuth.error", "AuthFailure");
  if (label != "AUTH LOGIN password") return log.fail("SMTP authentication failed.", "command", label);
  log.logError("SMTP authentication failed after sending password.");
  // Matched anywhere in the host name, so smtp.office365.com gets the advice too.
  if (containsSubstringNoCase(host, "office365.com")) {
    LogContextExitor tips{log, "office365_tips"};
    log.logError("Your office365 account might be requiring MFA (multi-factor authentication).");
    log.logError(
        "Change your office365 account settings to allow single-factor authentication (allow legacy "
        "authentication).");
    log.logError("See Microsoft's documentation on blocking legacy authentication in Azure AD.");
    log.logError("Also, you may need to create an App password.");
    log.logError("See Microsoft's documentation on app passwords for two-step verification.");
  }
  return log.fail(kCheckCredentials);
}

// Runs the whole exchange for one mechanism and returns true once the server has accepted the
// login. The kMsn case, and kNtlm for the user "default", call this method again with kLogin and
// the same credentials. AuthFailure is noted only where the server did answer; a lost connection
// keeps the reason that the read or write noted.
bool SmtpConnImpl::authenticateWith(unsigned mechanism, std::string_view user, const XString& secret,
                                    SocketParams& sp, LogBase& log, std::optional<SmtpResponse>& first) {
  // For XOAUTH2 this is the access token, otherwise the password.
  const std::string_view pass = secret.getUtf8();
  if (user.empty() || pass.empty()) {
    failReason = "NoCredentials";
    return log.fail(mechanism == kXoauth2 ? "Username and/or access token is empty"
                                          : "Username and/or password is empty");
  }
  switch (mechanism) {
    case kLogin: {
      LogContextExitor context{log, "auth_login"};
      log.setLastJsonString("smtpAuth.method", "login");
      first = command("AUTH LOGIN\r\n", false, sp, log);
      // 334 is the server's request for the next step (RFC 4954). Any other reply ends the
      // exchange before a name or password is sent.
      if (!first || first->status != 334) {
        if (first) failReason = "AuthFailure";
        return log.fail("AUTH LOGIN failed");
      }
      const std::optional<SmtpResponse> afterUser = command(base64(user) + "\r\n", false, sp, log);
      if (!afterUser) return log.fail("Failed to send login name");
      // A 2xx reply to the name does not end the exchange: the password is still sent, and the
      // reply to it decides.
      if (afterUser->status != 334 && !isStatusClass2(afterUser->status)) {
        failReason = "AuthFailure";
        log.logData("command", "AUTH LOGIN username");
        log.logError("SMTP authentication failed after sending username.");
        return log.fail(kCheckCredentials);
      }
      // Sending and reading are separate calls here, instead of one command(), so that this buffer
      // can be overwritten before the wait for the reply. The true passed to sendCommand makes the
      // logs show {PasswordOrCredentials} in place of the line.
      std::string line = base64(pass) + "\r\n";
      const bool sent = sendCommand(line, true, sp, log);
      std::fill(line.begin(), line.end(), '\0');
      if (!sent) return log.fail("Failed to send login password");
      return finalAuthReply("AUTH LOGIN password", sp, log);
    }
    case kPlain: {
      LogContextExitor context{log, "auth_plain"};
      log.setLastJsonString("smtpAuth.method", "plain");
      // The layout of RFC 4616: authorization identity, NUL, login name, NUL, password, with the
      // user name serving as both identities. "bob" and "pw" give 3+1+3+1+2 = 10 bytes.
      // smtpConnect refuses a NUL in any of these values, so the two separators are the only ones.
      std::string message = std::string{user} + '\0' + std::string{user} + '\0' + std::string{pass};
      std::string line = "AUTH PLAIN " + base64(message) + "\r\n";
      const bool sent = sendCommand(line, true, sp, log);
      std::fill(message.begin(), message.end(), '\0');
      std::fill(line.begin(), line.end(), '\0');
      if (!sent) return log.fail("Failed to send AUTH PLAIN to SMTP server.");
      return finalAuthReply("AUTH PLAIN", sp, log);
    }
    case kCramMd5: {
      LogContextExitor context{log, "auth_cram_md5"};
      log.setLastJsonString("smtpAuth.method", "cram-md5");
      first = command("AUTH CRAM-MD5\r\n", false, sp, log);
      if (!first || first->status != 334) {
        if (first) failReason = "AuthFailure";
        return log.fail("AUTH CRAM-MD5 failed");
      }
      // text() drops the "334 " in front, which leaves the base64 challenge. The answer is
      // computed from it, so the password itself does not go over the wire.
      const DataBuffer challenge = ContentCoding::decodeBase64(first->text());
      std::string line = base64(cramMd5Response(user, pass, challenge)) + "\r\n";
      const bool sent = sendCommand(line, true, sp, log);
      std::fill(line.begin(), line.end(), '\0');
      if (!sent) return log.fail("Failed to send CRAM-MD5 response");
      return finalAuthReply("AUTH CRAM-MD5", sp, log);
    }
    case kXoauth2: {
      LogContextExitor context{log, "auth_xoauth2"};
      log.setLastJsonString("smtpAuth.method", "xoauth2");
      log.logData("username", withLoginPasswordMasked(user));
      // A token may be given with or without its scheme: "abc" and "Bearer abc" both end up as
      // "auth=Bearer abc".
      const std::string_view bearer = beginsWithIgnoreCase(pass, "Bearer ") ? "" : "Bearer ";
      // "\x01" and "auth=" must stay separate literals. Joined as "\x01auth=", the hex escape
      // would also take the "a" and yield the byte 0x1A.
      std::string message = "user=" + std::string{user} + "\x01" + "auth=" + std::string{bearer} +
                            std::string{pass} + "\x01\x01";
      std::string line = "AUTH XOAUTH2 " + base64(message) + "\r\n";
      const bool sent = sendCommand(line, true, sp, log);
      std::fill(message.begin(), message.end(), '\0');
      std::fill(line.begin(), line.end(), '\0');
      if (!sent) return log.fail("Failed to send AUTH XOAUTH2 to SMTP server.");
      // Not left to finalAuthReply, because a 334 has to be answered here before the exchange is
      // over.
      first = readReply(sp, log);
      if (!first) return false;
      log.setLastJsonInt("smtpAuth.statusCode", first->status);
      if (first->status == 334) {
        // The server's error report (RFC 7628, section 3.2.3): an empty line asks for the final refusal.
        if (!sendCommand("\r\n", false, sp, log)) return false;
        // The login has failed whatever this reply says. It is read so that the next command does
        // not take it for its own answer.
        const std::optional<SmtpResponse> refusal = readReply(sp, log);
        if (refusal) log.setLastJsonInt("smtpAuth.statusCode", refusal->status);
      } else if (isStatusClass2(first->status)) {
        return true;
      }
      failReason = "AuthFailure";
      log.setLastJsonString("smtpAuth.error", "AuthFailure");
      return log.fail("SMTP authentication failed.", "command", "AUTH XOAUTH2");
    }
    case kNtlm: {
      LogContextExitor context{log, "auth_ntlm"};
      // The logon of the process needs the system's own NTLM package, which this platform lacks.
      if (!equalsIgnoreCase(user, "default")) {
        if (authNtlm(user, pass, sp, log, first)) return true;
        return log.fail("NTLM authentication failed");
      }
      log.logInfo("Using Microsoft SSPI NTLM.");
      log.logInfo("The system NTLM package for the current logon is not available.");
      log.logData("alt_login_method", "LOGIN");
      return authenticateWith(kLogin, user, secret, sp, log, first);
    }
    case kMsn: {
      LogContextExitor context{log, "auth_msn"};
      log.logInfo("The MSN package is not available.");
      LogContextExitor fallBack{log, "auth_login_3"};
      log.logData("alt_login_method", "LOGIN");
      // Passing first on lets a demand for STARTTLS in the reply to AUTH LOGIN still reach the
      // retry in smtpAuthenticate.
      return authenticateWith(kLogin, user, secret, sp, log, first);
    }
    default: return false;
  }
}

// The exchange has three steps: AUTH NTLM opens it, the type 1 message draws the server's
// challenge, and the type 3 message answers that challenge. ntlmLoginMessage makes both messages:
// with an empty challenge the first, with the server's text the second.
bool SmtpConnImpl::authNtlm(std::string_view user, std::string_view pass, SocketParams& sp, LogBase& log,
                            std::optional<SmtpResponse>& first) {
  first = command("AUTH NTLM\r\n", false, sp, log);
  if (!first || first->status != 334) {
    if (first) failReason = "AuthFailure";
    return log.fail("AUTH NTLM failed");
  }
  log.logInfo("Using Quorvan NTLM...");
  const std::string domain{trimmed(loginDomain)};
  log.setLastJsonString("smtpAuth.user", user);
  log.setLastJsonString("smtpAuth.domain", domain);
  log.setLastJsonString("smtpAuth.method", "ntlm");
  log.setLastJsonString("smtpAuth.ntlmImpl", "quorvan");
  const Credentials credentials{.domain = domain, .userName = user, .password = pass};
  const std::optional<std::string> type1 = ntlmLoginMessage(credentials, {}, log);
  if (!type1) return false;
  const std::optional<SmtpResponse> challenge = command(*type1 + "\r\n", false, sp, log);
  if (!challenge) return log.fail("Failed to send NTLM TYPE1 message to SMTP server.");
  // The challenge can come only with a 334; any other status means that the server gave up after
  // the type 1 message.
  if (challenge->status != 334) {
    failReason = "AuthFailure";
    return log.fail("Failed to get NTLM successful TYPE1 response from SMTP server.");
  }
  const std::string type2{trimmed(challenge->text())};
  log.logData("NtlmChallenge", type2);
  std::optional<std::string> type3 = ntlmLoginMessage(credentials, type2, log);
  if (!type3) return false;
  *type3 += "\r\n";
  // Sent as a secret and overwritten straight after, as the password lines of the other mechanisms
  // are, because it is derived from the password.
  const bool sent = sendCommand(*type3, true, sp, log);
  std::fill(type3->begin(), type3->end(), '\0');
  if (!sent) return log.fail("Failed to send NTLM TYPE3 message to SMTP server.");
  const std::optional<SmtpResponse> reply = readReply(sp, log);
  if (!reply) return false;
  log.setLastJsonInt("smtpAuth.statusCode", reply->status);
  // Only 235 counts here, while finalAuthReply takes any status that isStatusClass2 accepts.
  if (reply->status == 235) {
    log.logInfo("NTLM authentication succeeded.");
    return true;
  }
  failReason = "AuthFailure";
  log.setLastJsonString("smtpAuth.error", "AuthFailure");
  log.logData("response", reply->text());
  return log.fail("Logon denied.  Check username, password, and domain");
}

}  // namespace quorvan
