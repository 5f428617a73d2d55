/*
 * Runs the session side of an IMAP client: connecting, logging in, sending plain and raw commands,
 * and keeping the properties. Methods that talk to the server open a MethodFrame, check the
 * session's state, send through m_engine, then pass the answer to record, which updates both the
 * shown response and the UIDPLUS flag. Connect has to come first, since the login methods and the
 * commands fail without a connection, and login fills the fields that checkAuthenticated reads.
 * The text of the last response is emptied as each command begins, so it never belongs to an older
 * command than the last one sent.
 */
#include "mail/imap/cls_imap.h"
#include "core/url_object.h"

#include "auth/ntlm_login.h"
#include "auth/sasl.h"
#include "core/ascii.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "crypto/secure/cls_secure_string.h"
#include "mail/imap/imap_value.h"
#include "net/socket/tcp_stream.h"
#include "runtime/method_frame.h"

namespace quorvan {

namespace {

// The providers with rules of their own.
constexpr std::string_view kGmailImapHost = "imap.gmail.com";
// Searched for anywhere in the host name, so it also matches hosts other than kGmailImapHost,
// which autoFixConnectSettings compares as a whole.
constexpr std::string_view kGmailDomain = "gmail.com";
// Compared with the end of m_connectedToHost during a LOGIN, to decide whether a password holding
// a quote or backslash goes by PLAIN instead.
constexpr std::string_view kICloudSuffix = ".me.com";

// Ports of other mail protocols, each with the reason logged when Connect refuses it. Connect
// reads this after the auto-fix, so 995 and 110 are met here only with AutoFix off, while 587, 25
// and 465 are refused either way.
constexpr std::pair<int, std::string_view> kRefusedPorts[] = {
    {587, "Port 587 is the SMTP port, not IMAP."},
    {25, "Port 25 is the SMTP port, not IMAP."},
    {110, "Port 110 is the POP3 port, not IMAP."},
    {995, "Port 995 is the POP3 SSL/TLS port, not IMAP."},
    {465, "Port 465 is the SMTP SSL/TLS port, not IMAP."},
};

bool containsIgnoreCase(std::string_view text, std::string_view word) {
  return separateAt(text, word, Case::Ignore).has_value();
}

}  // namespace

ClsImap::ClsImap() {
  // IMAP through an HTTP proxy is always a tunnel (CONNECT): the proxy itself speaks no IMAP.
  tcpSettings().httpProxy.forHttp = false;
  tlsSettings().skipCheckAdvice = skipCheckByProperty;
  // Every command passes the engine: until its answer is recorded, nothing of an earlier one is shown, so a
  // command whose connection is lost leaves LastResponse and LastResponseCode empty.
  m_engine.commandBegins = [this] { recordShown({}); };
}

// Leaves the response intact for callers that go on reading it, as Capability does with its lines
// after simple has recorded them.
void ClsImap::record(const ImapResponse& response) {
  noteCapabilities(response);
  recordShown(response.shownText());
}

// The capabilities must be noted before takeShownText, which moves the text out of the response
// that noteCapabilities reads.
void ClsImap::record(ImapResponse&& response) {
  noteCapabilities(response);
  recordShown(response.takeShownText());
}

void ClsImap::recordShown(std::string shown) {
  m_lastResponse = std::move(shown);
  // The code's position is reset before the search, so both early returns below leave "no code"
  // instead of an offset into the previous text.
  m_lastResponseCodeAt = std::string::npos;
  m_lastResponseCodeSize = 0;
  const size_t open = m_lastResponse.find('[');
  if (open == std::string::npos) return;
  const size_t close = m_lastResponse.find(']', open);
  if (close == std::string::npos) return;
  // The brackets are left out. For "a1 OK [READ-WRITE] done" the open bracket is at 6 and the
  // close at 17, so the code starts at 7 and is 17 - 6 - 1 = 10 characters long.
  m_lastResponseCodeAt = open + 1;
  m_lastResponseCodeSize = close - open - 1;
}

// Takes one response line and, if it names capabilities, replaces what was known; any other line
// leaves m_uidPlus alone. The first word, "*" or a command's tag, is dropped unread, so untagged
// and tagged lines follow the same path.
void ClsImap::noteCapabilities(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = line.substr(space + 1);
  // Only the words up to the end of the first line: what follows a literal is not the response's text.
  rest = rest.substr(0, rest.find('\r'));
  std::string_view words;
  if (beginsWithIgnoreCase(rest, "CAPABILITY ")) {
    // 11 is the length of "CAPABILITY " with its space.
    words = rest.substr(11);
  } else if (beginsWithIgnoreCase(rest, "OK ") || beginsWithIgnoreCase(rest, "PREAUTH ")) {
    // Steps over the status word to the text after it: "OK [CAPABILITY IMAP4rev1 UIDPLUS] ready"
    // is handed on from the bracket, and the code's arguments become the words to search.
    const std::optional<ImapResponseCode> code = responseCode(rest.substr(rest.find(' ') + 1));
    if (!code || !equalsIgnoreCase(code->word, "CAPABILITY")) return;
    words = code->args;
  } else {
    return;
  }
  // A list replaces the one before it and does not add to it, so a server that stops naming
  // UIDPLUS after the login turns the flag off.
  m_uidPlus = false;
  for (const std::string_view word : splitOnAnyOf(words, " \r\n")) {
    if (equalsIgnoreCase(word, "UIDPLUS")) m_uidPlus = true;
  }
}

void ClsImap::noteCapabilities(const ImapResponse& response) {
  // The server may name its capabilities in any answer (RFC 3501 section 7.2.1), by a CAPABILITY response or
  // a CAPABILITY code of an untagged or tagged status; the last one named counts.
  for (const std::string_view line : response.lines()) noteCapabilities(line);
  // The tagged line is read after the untagged ones, so a list in the command's completion wins
  // over one sent earlier in the same answer.
  noteCapabilities(response.tagged);
}

void ClsImap::clearSession() {
  m_uidPlus = false;
  clearLogin();
}

// Runs at the start of every login as well as through clearSession, so a failed second login
// leaves the object logged out and with no mailbox selected, not in the state of the first.
void ClsImap::clearLogin() {
  m_uidsNotSticky.clear();
  m_selectedUidsNotSticky = false;
  m_selectedAsSent.clear();
  m_loggedInUser.clear();
  m_authenticatedWithoutLogin = false;
  m_mailboxSelected = false;
  m_selectedReadOnly = false;
  m_selectedMailbox.clear();
  m_uidNext = 0;
  m_uidValidity = 0;
  // The engine holds the message count and a selected flag of its own; they have to be reset
  // together with m_mailboxSelected or the two would disagree.
  m_engine.numMessages = 0;
  m_engine.mailboxSelected = false;
}

bool ClsImap::checkConnected(LogBase& log) {
  if (!m_engine.isConnected(log)) return log.fail("Not connected to an IMAP server.");
  return true;
}

// Logs the precise cause first and then fails with one common message, so the log tells a lost
// connection from a missing login. A session counts as authenticated by a user name or by the flag
// that PREAUTH, the method NONE and a raw AUTHENTICATE set.
bool ClsImap::checkAuthenticated(LogBase& log) {
  if (!m_engine.isConnected(log)) {
    log.logError("Not connected to an IMAP server.");
    return log.fail("Not in the authenticated state");
  }
  if (m_loggedInUser.empty() && !m_authenticatedWithoutLogin) {
    log.logError("Connected to an IMAP server, but not logged in.");
    return log.fail("Not in the authenticated state");
  }
  return true;
}

// Builds on checkAuthenticated, so a caller needs only this one check to have the connection, the
// login and the selection all confirmed.
bool ClsImap::checkSelected(LogBase& log) {
  if (!checkAuthenticated(log)) return false;
  if (!m_mailboxSelected) return log.fail("Not in the selected state");
  return true;
}

// Reads m_lastResponse, so the answer must have been recorded before the call, as simple does. It
// logs nothing unless the server's text contains "Invalid state".
void ClsImap::explainInvalidState(LogBase& log) const {
  if (!containsIgnoreCase(m_lastResponse, "Invalid state")) return;
  for (const std::string_view line :
       {"An IMAP session can be in one of four states:",
        "1) Not Authenticated State: The state after initially connecting.",
        "2) Authenticated State: The state after successful authentication.",
        "3) Selected State: The state after selecting a mailbox.",
        "4) Logout State: The state after sending a Logout command.",
        "The \"invalid state\" error means the session is not in a valid state for the given command.",
        "Perhaps authentication failed or has not yet happened, or a mailbox has not yet been selected (or "
        "the "
        "mailbox selection failed)."}) {
    log.logError(line);
  }
}

// False has two meanings here: no usable answer came, and then nothing is recorded, or the server
// answered something other than OK, and then the answer is recorded and can be read in
// LastResponse. `response` stays readable for the caller in both the OK and the refused case.
bool ClsImap::simple(MethodFrame& call, std::string_view name, std::vector<ImapArg> args,
                     ImapResponse& response, bool replyDecides) {
  SocketParams sp{call.monitor()};
  if (!m_engine.command(name, args, response, sp, call.log(), {}, replyDecides)) return false;
  record(response);
  if (!response.isOk()) {
    explainInvalidState(call.log());
    return call.log().fail("The IMAP server answered: " + response.tagged);
  }
  return true;
}

// The order matters: old state is dropped, the host and port are settled, the connection is made,
// the greeting is judged, and only then may STARTTLS run. A failure at any step leaves
// m_connectedToHost empty.
bool ClsImap::Connect(Text hostname, ProgressEvent* events) {
  MethodFrame call{*this, "Connect", events};
  LogBase& log = call.log();
  // A new connection starts a new session: nothing of the old login or selection survives.
  m_engine.closeSocket();
  clearSession();
  m_connectedToHost.clear();
  m_engine.lastCommand.clear();
  m_engine.lastIntermediateResponse.clear();
  m_lastAppendedMime.clear();
  // A connection refused here, before any server spoke, shows nothing of the last session either.
  recordShown({});
  if (!hostNameIsClean(hostname.view(), log)) return call.fail();
  std::string host{trimmed(hostname.view())};
  if (host.empty()) return call.fail("No host name.");
  if (m_autoFix) autoFixConnectSettings(host, log);
  // Read only now because autoFixConnectSettings may have written m_port; the later checks and the
  // connection all use this settled value.
  const int port = m_port;
  for (const auto& [refused, why] : kRefusedPorts) {
    if (port != refused) continue;
    log.logError(why);
    return call.fail(
        "An IMAP client must connect to the IMAP service.  (The client and server must speak the same "
        "protocol.)");
  }
  const bool gmail = containsIgnoreCase(host, kGmailDomain);
  // With AutoFix on, port 993 has already turned m_ssl on, so this is reached only with AutoFix
  // off. Gmail hosts still get TLS; for others the setting is kept and a warning logged.
  if (port == 993 && !m_ssl) {
    if (gmail)
      m_ssl = true;
    else
      log.logInfo("Warning: Port 993 is normally SSL. Set the imap.Ssl property = True");
  }
  // This overwrites whatever separator was set before connecting, and it stays in place for later
  // connections to other hosts.
  if (gmail) m_separatorChar = "/";
  const bool ssl = m_ssl;
  const bool startTls = m_startTls;
  log.logData("hostname", withPasswordsMasked(host));
  log.logDataLong("port", port);
  SocketParams sp{call.monitor()};
  std::string greeting;
  // The greeting is shown whether the server took the connection or refused it ("* BYE"); a connection
  // that gave none shows nothing of the last session.
  const bool connected = m_engine.connectToImapServer(host, port, ssl, *this, greeting, sp, log);
  // The greeting comes without its line end, which is added here so that it is shown like other
  // responses.
  recordShown(greeting.empty() ? std::string{} : greeting + "\r\n");
  if (!connected) return call.fail();
  // PREAUTH means the server regards the session as already authenticated, so no login is needed.
  const bool preauth = beginsWithIgnoreCase(greeting, "* PREAUTH");
  if (preauth && startTls && !ssl) {
    // STARTTLS is a command of the state before authentication (RFC 3501 section 6.2.1), and a PREAUTH said
    // in the clear may have been written by anyone on the path: a session that is to be secured before its
    // login cannot be, so the connection goes.
    m_engine.closeSocket();
    log.logError(
        "The server greeted with PREAUTH in the clear, but StartTls requires TLS before authentication.");
    return call.fail("A PREAUTH greeting before STARTTLS is refused; the connection is closed.");
  }
  // Comes before the STARTTLS branch, which clears the flag again; without STARTTLS, what the
  // greeting named stays valid for the login.
  noteCapabilities(greeting);
  if (startTls) {
    // STARTTLS's answer is not read for capabilities: those named in the clear count for nothing under TLS.
    ImapResponse response;
    if (!m_engine.startTls(host, *this, response, sp, log)) {
      // The answer to STARTTLS is shown, a refusal as the server gave it, or nothing when none came.
      if (!response.tagged.empty()) recordShown(response.shownText());
      return call.fail();
    }
    // After a successful STARTTLS the greeting is shown again, so LastResponse after Connect is
    // the greeting whether or not STARTTLS was used.
    recordShown(greeting + "\r\n");
    // What the server said of itself before the handshake may have been forged on the way (RFC 3501 section
    // 6.2.1): its capabilities count again only once it names them under TLS.
    m_uidPlus = false;
  }
  // Reached by a PREAUTH greeting only if the connection was TLS from the start or StartTls is
  // off. LoggedInUser stays empty, because the server names no user here.
  if (preauth) m_authenticatedWithoutLogin = true;
  // Set last, so a non-empty host means that Connect succeeded. login relies on it for the iCloud
  // rule and as the host in DIGEST-MD5.
  m_connectedToHost = host;
  return call.finish(true);
}

// Writes the properties themselves, so the corrected port and TLS settings remain visible after
// Connect. The steps build on each other: port 110 with imap.gmail.com first becomes 143, loses
// implicit TLS if it was set, and then ends as 993 with TLS on.
void ClsImap::autoFixConnectSettings(std::string_view host, LogBase& log) {
  const auto fixed = [&](std::string_view why, bool error = false) {
    error ? log.logError(why) : log.logInfo(why);
    log.logInfo("To prevent auto-fix, set the AutoFix property = False/0");
  };
  // The POP3 ports are mapped first so that the port rules below see an IMAP port: 995 becomes 993
  // and then gets implicit TLS, all in one pass.
  if (m_port == 995) {
    fixed("AutoFix: Port 995 is for POP3 over SSL/TLS.  Using standard IMAP SSL/TLS port 993.");
    m_port = 993;
  } else if (m_port == 110) {
    fixed("AutoFix: Port 110 is for POP3.  Using standard IMAP port 143.");
    m_port = 143;
  }
  if (m_port == 993) {
    // Logged only if something really changes; the two assignments below run either way.
    if (!m_ssl || m_startTls) fixed("AutoFix: IMAP port 993 is traditionally for implicit SSL/TLS.");
    m_ssl = true;
    m_startTls = false;
  } else if (m_port == 143 && m_ssl) {
    fixed("AutoFix: IMAP port 143 is traditionally NOT for implicit SSL/TLS.");
    m_ssl = false;
  }
  // Tests the whole host name, unlike the wider Gmail test in Connect, and comes last because the
  // step above may have just switched TLS off for port 143.
  if (m_port == 143 && equalsIgnoreCase(host, kGmailImapHost)) {
    fixed("GMail does not allow unencrypted connections, auto-fixing to use TLS/SSL...", true);
    m_port = 993;
    m_ssl = true;
    m_startTls = false;
  }
}

// Closes the socket without sending LOGOUT; a caller who wants the server told calls Logout first.
bool ClsImap::Disconnect(ProgressEvent* events) {
  MethodFrame call{*this, "Disconnect", events};
  m_engine.closeSocket();
  clearSession();
  m_connectedToHost.clear();
  return call.finish(true);
}

// Picks the mechanism from m_authMethod, runs it, and records the answer in one place at the end.
// True means that the server said OK, or that the method is NONE, which sends nothing.
bool ClsImap::login(std::string_view user, const XString& password, SocketParams& sp, LogBase& log) {
  // The capabilities that the greeting or a CAPABILITY named stay until the login's completion names others.
  clearLogin();
  ImapResponse response;
  std::string method = [&] {
    std::string m = m_authMethod;
    for (char& c : m) c = toUpperAscii(c);
    return m;
  }();
  // Any spelling that contains OAUTH2 counts, in either case: "oauth2" and "XOAuth2" both end as
  // XOAUTH2.
  if (method.find("OAUTH2") != std::string::npos) method = "XOAUTH2";
  static constexpr std::string_view kKnown[] = {"NONE",     "LOGIN",      "PLAIN", "XOAUTH2",
                                                "CRAM-MD5", "DIGEST-MD5", "NTLM"};
  // An unknown or empty method name falls back to LOGIN and raises no error.
  if (std::find(std::begin(kKnown), std::end(kKnown), method) == std::end(kKnown)) method = "LOGIN";
  const std::string_view pw = password.view();
  bool sent = false;
  if (method == "NONE") {
    log.logInfo("The app chose to bypass authentication...");
    m_authenticatedWithoutLogin = true;
    return true;
  }
  // A SASL message separates its fields by NUL, and a line break would end a LOGIN line early.
  constexpr std::string_view kLineBreaks{"\r\n\0", 3};
  // kLineBreaks is given its length of 3 explicitly, because a view built from the literal alone
  // would stop at the NUL and not search for it.
  if (containsAnyOf(user, kLineBreaks) || containsAnyOf(pw, kLineBreaks))
    return log.fail("A login name or password holds CR, LF or NUL.");
  if (containsAnyOf(m_authzId.view(), kLineBreaks)) return log.fail("AuthzId holds CR, LF or NUL.");
  // iCloud refuses LOGIN arguments that need escaping; PLAIN carries them as they are.
  if (method == "LOGIN" && endsWithIgnoreCase(m_connectedToHost, kICloudSuffix) &&
      containsAnyOf(password.view(), "\"\\")) {
    // The property itself changes too, so AuthMethod reads PLAIN afterwards and later logins on
    // this object start with PLAIN.
    m_authMethod = "PLAIN";
    method = "PLAIN";
  }
  if (method == "LOGIN") {
    std::vector<ImapArg> args;
    for (const std::string_view text : {user, pw}) {
      std::optional<std::string> quoted = imapQuoted(text);
      if (!quoted) return log.fail("A login name or password holds CR, LF or NUL.");
      // An 8-bit name or password goes as a literal, which any server takes.
      args.push_back(needsLiteral(text) ? ImapArg{std::string{text}, true} : ImapArg{std::move(*quoted)});
    }
    // The last argument is a form of the command that holds no password: for the user bob it reads
    // LOGIN "bob" "<password>", and a name sent as a literal appears as {login}.
    sent = m_engine.command(
        "LOGIN", args, response, sp, log,
        "LOGIN " + (needsLiteral(user) ? std::string{"{login}"} : args[0].text) + " \"<password>\"");
  } else if (method == "PLAIN") {
    // The fields are authorization id, login name and password with a NUL between them: "admin",
    // "bob" and "pw" give 5 + 1 + 3 + 1 + 2 = 12 bytes. This is why NUL was refused in all three
    // above.
    std::string token = m_authzId.getUtf8();
    token += '\0';
    token += user;
    token += '\0';
    token += pw;
    // The token is given only by the callback, which ignores the challenge's content; XOAUTH2
    // below passes its token up front instead.
    sent = m_engine.authenticate(
        "PLAIN", {}, [&](ByteView) { return std::optional<std::string>{token}; }, response, sp, log);
  } else if (method == "XOAUTH2") {
    // The byte \x01 and "auth" are separate literals on purpose: written as one, the "a" would be
    // read as a further hex digit of the escape.
    const std::string token =
        "user=" + std::string{user} + "\x01" + "auth=Bearer " + std::string{pw} + "\x01\x01";
    // An error comes as a challenge holding JSON, which is answered with an empty line.
    sent = m_engine.authenticate(
        "XOAUTH2", token, [](ByteView) { return std::optional<std::string>{""}; }, response, sp, log);
  } else if (method == "CRAM-MD5") {
    sent = m_engine.authenticate(
        "CRAM-MD5", {},
        [&](ByteView challenge) { return std::optional<std::string>{cramMd5Response(user, pw, challenge)}; },
        response, sp, log);
  } else if (method == "DIGEST-MD5") {
    // Counts the challenges: the first is answered with the digest, which also fills `expected`;
    // the second must carry the server's proof. A third finds `round` at 3 and ends the exchange.
    int round = 0;
    std::string expected;
    bool proven = false;
    sent = m_engine.authenticate(
        "DIGEST-MD5", {},
        [&](ByteView challenge) -> std::optional<std::string> {
          if (round++ == 0) {
            const std::string host = m_connectedToHost;
            return digestMd5_calc({.userName = user, .password = pw, .service = "imap", .host = host},
                                  asText(challenge), log, &expected);
          }
          // The second challenge is the server's proof that it knows the password: rspauth=...
          const std::string_view text = trimmed(asText(challenge));
          // `round` was raised by the test above, so it is 2 on the second challenge. The 8 skips
          // "rspauth=", and the rest must equal the value computed with the first answer.
          if (round != 2 || !text.starts_with("rspauth=") ||
              !constantTimeEqual(asBytes(text.substr(8)), asBytes(expected))) {
            log.logError("The server's rspauth does not match.");
            return std::nullopt;
          }
          proven = true;
          return std::string{};
        },
        response, sp, log);
    // An OK alone is not enough: a server that skips its proof could be one that does not know the
    // password. The answer is recorded first so that it can still be read, then the connection is
    // closed and no user is set.
    if (sent && response.isOk() && !proven) {
      record(response);
      m_engine.closeSocket();
      return log.fail("The server did not prove that it knows the password (no valid rspauth).");
    }
  } else {
    sent = ntlmLogin(user, pw, response, sp, log);
  }
  // No completed exchange means no answer to record, so LastResponse keeps what the engine's start
  // of the command left.
  if (!sent) return false;
  // Recorded before the status is judged, so a refusal is visible in LastResponse and capabilities
  // named in the login's completion are picked up.
  record(response);
  if (!response.isOk()) return log.fail("Login failed: " + response.tagged);
  m_loggedInUser = user;
  return true;
}

bool ClsImap::ntlmLogin(std::string_view user, std::string_view password, ImapResponse& response,
                        SocketParams& sp, LogBase& log) {
  const std::string domain = m_domain.getUtf8();
  std::optional<NtlmEngine> ntlm =
      makeNtlmClient({.domain = domain, .userName = user, .password = password}, log);
  // Fails before anything has been sent, so the connection is not touched by a client that could
  // not be set up.
  if (!ntlm) return false;
  int round = 0;
  return m_engine.authenticate(
      "NTLM", {},
      [&](ByteView challenge) -> std::optional<std::string> {
        // An empty challenge asks for the first message; the next holds the server's.
        std::optional<DataBuffer> message =
            round++ == 0 ? ntlm->genType1(log) : ntlm->genType3(challenge, log);
        // The first call makes `round` 1 and the second makes it 2; a third challenge raises it to
        // 3 and is refused, as the exchange has just two client messages.
        if (!message || round > 2) return std::nullopt;
        return std::string{message->text()};
      },
      response, sp, log);
}

bool ClsImap::Login(Text login, Text password, ProgressEvent* events) {
  MethodFrame call{*this, "Login", events};
  if (!checkConnected(call.log())) return call.fail();
  SocketParams sp{call.monitor()};
  // The parameter `login` hides the method of the same name, hence `this->`.
  return call.finish(this->login(login.view(), password, sp, call.log()));
}

bool ClsImap::LoginSecure(ClsSecureString& login, ClsSecureString& password, ProgressEvent* events) {
  MethodFrame call{*this, "LoginSecure", events};
  if (!checkConnected(call.log())) return call.fail();
  const std::optional<XString> user = login.getSecStringX(call.log());
  std::optional<XString> secret = password.getSecStringX(call.log());
  if (!user || !secret) return call.fail("Failed to read a secure string.");
  // Marks the copy of the password before it goes into login; this is why `secret` is not const
  // while `user` is.
  secret->setSecure();
  SocketParams sp{call.monitor()};
  return call.finish(this->login(user->view(), *secret, sp, call.log()));
}

bool ClsImap::Logout(ProgressEvent* events) {
  MethodFrame call{*this, "Logout", events};
  if (!checkConnected(call.log())) return call.fail();
  ImapResponse response;
  const bool ok = simple(call, "LOGOUT", {}, response);
  // The login and selection are dropped even if the command failed, since after a LOGOUT attempt
  // the session can't be relied on. The socket and ConnectedToHost are left to Disconnect.
  clearSession();
  return call.finish(ok);
}

bool ClsImap::Noop(ProgressEvent* events) {
  MethodFrame call{*this, "Noop", events};
  if (!checkConnected(call.log())) return call.fail();
  ImapResponse response;
  return call.finish(simple(call, "NOOP", {}, response));
}

// Returns just the "* CAPABILITY" lines, each ended by CRLF, and leaves out other untagged
// responses that came with them. An OK without such a line gives an empty string, not a failure.
std::optional<XString> ClsImap::Capability(ProgressEvent* events) {
  MethodFrame call{*this, "Capability", events};
  if (!checkConnected(call.log())) return call.fail();
  ImapResponse response;
  if (!simple(call, "CAPABILITY", {}, response)) return call.fail();
  std::string out;
  for (const std::string_view line : response.lines()) {
    if (!beginsWithIgnoreCase(line, "* CAPABILITY ")) continue;
    out += line;
    out += "\r\n";
  }
  return call.finish(std::optional<XString>{XString{std::move(out)}});
}

// Searches only the text passed in, not the session's own knowledge. Whole words are compared
// without regard to case: in "* CAPABILITY IMAP4rev1 IDLE", "idle" is found and "IMAP4" is not. A
// blank name is never found.
bool ClsImap::HasCapability(Text name, Text capabilityResponse) {
  const std::string_view wanted = trimmed(name.view());
  if (wanted.empty()) return false;
  for (const std::string_view word : splitOnAnyOf(capabilityResponse.view(), " \r\n")) {
    if (equalsIgnoreCase(word, wanted)) return true;
  }
  return false;
}

bool ClsImap::IsConnected() {
  LogNull log;
  const CritSecExitor lock{*this};
  return m_engine.isConnected(log);
}

bool ClsImap::CheckConnection() {
  return IsConnected();
}

// Answers from the stored state without testing the connection, so after a dropped connection it
// can still be true; checkAuthenticated tests both.
bool ClsImap::IsLoggedIn() {
  const CritSecExitor lock{*this};
  return !m_loggedInUser.empty() || m_authenticatedWithoutLogin || equalsIgnoreCase(m_authMethod, "NONE");
}

void ClsImap::ClearSessionLog() {
  const CritSecExitor lock{*this};
  m_engine.clearSessionLog();
}

// Does not use simple, because there a NO or BAD would be a failure; here the call fails only if
// no answer could be obtained, and otherwise returns the answer's text.
std::optional<XString> ClsImap::SendRawCommand(Text command, ProgressEvent* events) {
  MethodFrame call{*this, "SendRawCommand", events};
  if (!checkConnected(call.log())) return call.fail();
  ImapResponse response;
  SocketParams sp{call.monitor()};
  // The command is not read: a DELETE, RENAME, CREATE or SELECT may be among them, so whatever selections
  // said of UIDs that are not kept counts no more.
  forgetAllUidsNotSticky();
  if (!m_engine.rawCommand(command.view(), response, sp, call.log())) return call.fail();
  record(response);
  // A raw AUTHENTICATE that the server accepted logs the session in.
  if (beginsWithIgnoreCase(trimmed(command.view()), "AUTH") && response.isOk())
    m_authenticatedWithoutLogin = true;
  // NO and BAD are answers like any other: the caller reads them.
  return call.finish(std::optional<XString>{XString{response.text()}});
}

// Adds no check of its own: SendRawCommand does the work, and its text is handed on as bytes. A
// failure gives an empty Partial.
Partial<DataBuffer> ClsImap::SendRawCommandB(Text command, ProgressEvent* events) {
  std::optional<XString> text = SendRawCommand(command, events);
  if (!text) return {};
  return {DataBuffer{text->bytes()}, true};
}

Partial<DataBuffer> ClsImap::SendRawCommandC(ByteView command, ProgressEvent* events) {
  return SendRawCommandB(XString{asText(command)}, events);
}

// Properties

bool ClsImap::get_AppendSeen() const {
  return locked(m_appendSeen);
}
void ClsImap::put_AppendSeen(bool on) {
  setLocked(m_appendSeen, on);
}
bool ClsImap::get_AutoDownloadAttachments() const {
  return locked(m_autoDownloadAttachments);
}
void ClsImap::put_AutoDownloadAttachments(bool on) {
  setLocked(m_autoDownloadAttachments, on);
}
XString ClsImap::get_Domain() const {
  return locked(m_domain);
}
void ClsImap::put_Domain(Text text) {
  setLocked(m_domain, text);
}
XString ClsImap::get_LastAppendedMime() const {
  return XString{locked(m_lastAppendedMime)};
}
int ClsImap::get_SendBufferSize() const {
  return locked(m_sendBufferSize);
}
void ClsImap::put_SendBufferSize(int size) {
  // Zero and negative sizes select 65535; others are held within 300 to 3000000, so 100 becomes
  // 300 and 5000000 becomes 3000000.
  setLocked(m_sendBufferSize, size < 1 ? 65535 : std::clamp(size, 300, 3000000));
}
// A new size applies to the open connection at once.
void ClsImap::put_SoRcvBuf(int size) {
  MethodFrame call{*this, "SoRcvBuf"};
  _clsTcp::put_SoRcvBuf(size);
  // The base class has stored the size for later connections; the open one is changed only if
  // there is one.
  if (const Ref<Socket2>& connection = m_engine.connection()) connection->setSoRcvBuf(size, call.log());
}
void ClsImap::put_SoSndBuf(int size) {
  MethodFrame call{*this, "SoSndBuf"};
  _clsTcp::put_SoSndBuf(size);
  if (const Ref<Socket2>& connection = m_engine.connection()) connection->setSoSndBuf(size, call.log());
}
bool ClsImap::get_AutoFix() const {
  return locked(m_autoFix);
}
void ClsImap::put_AutoFix(bool on) {
  setLocked(m_autoFix, on);
}
// Stored as an unsigned 32-bit number and returned as 64 bits, since UIDs reach 4294967295, beyond
// a signed 32-bit int. UidNext and UidValidity are widened for the same reason.
int64_t ClsImap::get_AppendUid() const {
  return locked(m_appendUid);
}
XString ClsImap::get_AuthMethod() const {
  return XString{locked(m_authMethod)};
}
void ClsImap::put_AuthMethod(Text text) {
  setLocked(m_authMethod, text.getUtf8());
}
XString ClsImap::get_AuthzId() const {
  return locked(m_authzId);
}
void ClsImap::put_AuthzId(Text text) {
  setLocked(m_authzId, text);
}
XString ClsImap::get_ConnectedToHost() const {
  return XString{locked(m_connectedToHost)};
}
bool ClsImap::get_KeepSessionLog() const {
  return locked(m_engine.keepSessionLog);
}
void ClsImap::put_KeepSessionLog(bool on) {
  setLocked(m_engine.keepSessionLog, on);
}
XString ClsImap::get_LastCommand() const {
  return XString{locked(m_engine.lastCommand)};
}
XString ClsImap::get_LastIntermediateResponse() const {
  return XString{locked(m_engine.lastIntermediateResponse)};
}
XString ClsImap::get_LastResponse() const {
  return XString{locked(m_lastResponse)};
}
XString ClsImap::get_LastResponseCode() const {
  const CritSecExitor lock{*this};
  // With no code the position is npos, which is never below the text's size, so this test also
  // covers an empty response. The lock is held across both reads because position and text must
  // belong together.
  if (m_lastResponseCodeAt >= m_lastResponse.size()) return XString{};
  return XString{std::string_view{m_lastResponse}.substr(m_lastResponseCodeAt, m_lastResponseCodeSize)};
}
XString ClsImap::get_LoggedInUser() const {
  return XString{locked(m_loggedInUser)};
}
int64_t ClsImap::get_NumMessages() const {
  return locked(m_engine.numMessages);
}
bool ClsImap::get_PeekMode() const {
  return locked(m_peekMode);
}
void ClsImap::put_PeekMode(bool on) {
  setLocked(m_peekMode, on);
}
int ClsImap::get_Port() const {
  return locked(m_port);
}
void ClsImap::put_Port(int port) {
  // Zero is ignored and the earlier port stays.
  if (port != 0) setLocked(m_port, port);
}
int ClsImap::get_ReadTimeout() const {
  return static_cast<int>(locked(m_engine.readTimeoutMs) / 1000);
}
void ClsImap::put_ReadTimeout(int seconds) {
  // Kept in milliseconds by the engine: 5 is stored as 5000 and read back as 5. Negative values
  // become 0.
  setLocked(m_engine.readTimeoutMs, static_cast<uint32_t>(std::max(seconds, 0)) * 1000u);
}
XString ClsImap::get_SearchCharset() const {
  return XString{locked(m_searchCharset)};
}
void ClsImap::put_SearchCharset(Text text) {
  // Normalised on the way in, so " utf-8 " is stored and read back as "UTF-8".
  std::string value{trimmed(text.view(), blankChars)};
  for (char& c : value) c = toUpperAscii(c);
  setLocked(m_searchCharset, std::move(value));
}
XString ClsImap::get_SelectedMailbox() const {
  return XString{locked(m_selectedMailbox)};
}
XString ClsImap::get_SeparatorChar() const {
  const std::string value = locked(m_separatorChar);
  // An empty separator is stored as it is and only read as ".", so code that uses m_separatorChar
  // directly sees the empty string.
  return XString{value.empty() ? std::string{"."} : value};
}
void ClsImap::put_SeparatorChar(Text text) {
  setLocked(m_separatorChar, std::string{trimmed(text.view(), blankChars)});
}
XString ClsImap::get_SessionLog() const {
  const CritSecExitor lock{*this};
  // The lock spans the call because the log is asked from the engine by a method, not copied from
  // a field as `locked` does.
  return XString{m_engine.sessionLog()};
}
bool ClsImap::get_Ssl() const {
  return locked(m_ssl);
}
void ClsImap::put_Ssl(bool on) {
  setLocked(m_ssl, on);
}
bool ClsImap::get_SslServerCertVerified() const {
  const CritSecExitor lock{*this};
  return m_engine.isServerCertVerified();
}
bool ClsImap::get_StartTls() const {
  return locked(m_startTls);
}
void ClsImap::put_StartTls(bool on) {
  setLocked(m_startTls, on);
}
int64_t ClsImap::get_UidNext() const {
  return locked(m_uidNext);
}
int64_t ClsImap::get_UidValidity() const {
  return locked(m_uidValidity);
}

}  // namespace quorvan
