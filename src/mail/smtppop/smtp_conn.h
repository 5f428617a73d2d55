#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/ref_counted_object.h"
#include "core/xstring.h"

namespace quorvan {

class _clsTls;
class Email2;
class LogBase;
class ProgressMonitor;
class Socket2;
class SocketParams;
class SshTransport;

// One reply of the server: every line as it came, and the status of the last.
struct SmtpResponse {
  int status = 0;
  std::vector<std::string> lines;

  // The text of all lines without their codes and line ends, joined by LF.
  std::string text() const;
};

// What a send carries to the server.
struct SmtpEnvelope {
  std::string reversePath;
  std::vector<std::string> recipients;
  bool verifyOnly = false;
  bool pipelining = true;
  // When set, the message is rendered from this e-mail straight into the connection once the server has
  // accepted DATA, and the MIME bytes given with the envelope are not used. `messageSize` is its estimate.
  Email2* message = nullptr;
  uint64_t messageSize = 0;
  // What goes into DATA holds a byte above 0x7F, in the rendered message or in the MIME bytes given, which
  // MAIL FROM declares where the server takes it (RFC 6152).
  bool eightBit = false;
  // A mailbox of the message's header whose local part is beyond ASCII (`firstUtf8HeaderMailbox`): the
  // message, like such an envelope, goes only with SMTPUTF8.
  std::string utf8HeaderMailbox;
};

// The outcome of one transaction, kept for the owner's lists.
struct SmtpOutcome {
  std::vector<std::string> accepted;
  std::vector<std::string> refused;
  bool retry = false;        // a 421 or a dropped connection before DATA was accepted
  bool messageWent = false;  // the whole message went, its final dot written: it may have been delivered
};

// The SMTP client engine: one conversation over one connection, kept between sends while host, port, TLS
// and identity stay the same.
class SmtpConnImpl {
public:
  SmtpConnImpl();
  ~SmtpConnImpl();
  SmtpConnImpl(const SmtpConnImpl&) = delete;
  SmtpConnImpl& operator=(const SmtpConnImpl&) = delete;

  // Settings
  std::string host = "localhost";
  int port = 25;
  bool implicitTls = false;
  bool startTls = false;
  bool startTlsIfPossible = true;
  bool autoReset = false;
  bool allOrNone = false;
  std::string userName;
  XString password = XString::secure();
  XString oauth2Token = XString::secure();
  std::string loginDomain;
  std::string authMethod;
  std::string heloHostname;
  std::string dsnNotify, dsnEnvid, dsnRet;
  std::string sentMailLogPath;  // each message is appended as it was sent, dot-stuffed
  uint32_t readTimeoutMs = 30000;
  Ref<SshTransport> sshTransport;  // connections run through this SSH tunnel when set
  size_t sendChunk = 32767;        // bytes of message data a write

  // Session
  bool isConnected(LogBase& log);
  bool isAuthenticated() const { return m_authenticated; }
  bool offersDsn() const { return m_dsn; }
  bool isServerCertVerified() const;

  // Connects, greets, says EHLO and does STARTTLS as the settings ask; reuses a kept session that fits.
  [[nodiscard]] bool smtpConnect(_clsTls& settings, SocketParams& sp, LogBase& log);
  // The same on a connection that is made already, as one in a tunnel.
  [[nodiscard]] bool smtpConnectOn(Ref<Socket2> connection, _clsTls& settings, SocketParams& sp,
                                   LogBase& log);
  [[nodiscard]] bool smtpAuthenticate(_clsTls& settings, SocketParams& sp, LogBase& log);
  // What MAIL FROM and RCPT TO would carry, checked before anything goes out: each address one mailbox by
  // the check of the recipient setters (the null reverse path aside), NOTIFY and RET in their RFC 3461
  // words. False, with the fail reason "InvalidSetting", for an envelope that cannot be written as it is.
  [[nodiscard]] bool checkEnvelope(const SmtpEnvelope& envelope, LogBase& log);
  // Whether an address of the envelope keeps text beyond ASCII once its domain is in Punycode: a local part
  // that only a server offering SMTPUTF8 takes. The first such address, for the log.
  static bool needsSmtpUtf8(const SmtpEnvelope& envelope);
  static std::string_view firstUtf8Address(const SmtpEnvelope& envelope);
  // False, with the fail reason "InvalidSetting", where the envelope needs SMTPUTF8 and the connected server
  // does not offer it.
  [[nodiscard]] bool takesEnvelopeUtf8(const SmtpEnvelope& envelope, LogBase& log);
  // Checks the envelope again, as every send passes here, before its first command.
  [[nodiscard]] bool sendSmtpEmail(const SmtpEnvelope& envelope, ByteView mime, SmtpOutcome& outcome,
                                   SocketParams& sp, LogBase& log);
  [[nodiscard]] bool smtpRset(SocketParams& sp, LogBase& log);
  [[nodiscard]] bool smtpNoop(SocketParams& sp, LogBase& log);
  // Any reply counts: its lines go to `reply`.
  [[nodiscard]] bool smtpRawCommand(ByteView command, std::string& reply, SocketParams& sp, LogBase& log);
  Ref<Socket2> socket() const { return m_connection; }
  bool sendQuit(ProgressMonitor* monitor, LogBase& log);
  void closeSmtpConnection();

  // What the API shows of the conversation.
  std::string failReason = "Success";
  std::string sessionLog;
  int lastStatus = 0;
  std::string lastStatusText;
  void setFailReasonFromResult(bool success);

private:
  enum Mechanism : unsigned {
    kLogin = 1,
    kPlain = 2,
    kCramMd5 = 4,
    kXoauth2 = 8,
    kNtlm = 16,
    kMsn = 32,
    kDigestMd5 = 64,
    kGssapi = 128,
    kKerberos = 256,
    kAnonymous = 512
  };

  bool connectionIsReady(LogBase& log);
  bool socketConnect(_clsTls& settings, SocketParams& sp, LogBase& log);
  bool ehlo(bool useHelo, int& status, SocketParams& sp, LogBase& log);
  bool doStartTls(_clsTls& settings, bool sendEhloFirst, bool& rejected, SocketParams& sp, LogBase& log);
  bool sayHello(bool& usedHelo, SocketParams& sp, LogBase& log);
  std::string heloLine(bool useHelo) const;

  std::optional<SmtpResponse> readReply(SocketParams& sp, LogBase& log);
  bool sendCommand(std::string_view line, bool secret, SocketParams& sp, LogBase& log);
  std::optional<SmtpResponse> command(std::string_view line, bool secret, SocketParams& sp, LogBase& log);
  bool sendData(const SmtpEnvelope& envelope, ByteView mime, SocketParams& sp, LogBase& log);
  void noteIoFailure(const SocketParams& sp);

  bool authenticateWith(unsigned mechanism, std::string_view user, const XString& secret, SocketParams& sp,
                        LogBase& log, std::optional<SmtpResponse>& first);
  bool authNtlm(std::string_view user, std::string_view pass, SocketParams& sp, LogBase& log,
                std::optional<SmtpResponse>& first);
  static std::string_view loginMethodName(unsigned mechanism);
  static std::string_view failedLoginText(unsigned mechanism);
  bool finalAuthReply(std::string_view label, SocketParams& sp, LogBase& log);

  bool sendEnvelope(const SmtpEnvelope& envelope, SmtpOutcome& outcome, SocketParams& sp, LogBase& log);
  bool envelopePipelined(const SmtpEnvelope& envelope, SmtpOutcome& outcome, SocketParams& sp, LogBase& log);
  std::string mailFromLine(const SmtpEnvelope& envelope, LogBase& log);
  std::string rcptLine(std::string_view recipient) const;
  void noteRcptReply(const SmtpResponse& reply, std::string_view recipient, SmtpOutcome& outcome,
                     LogBase& log);

  Ref<Socket2> m_connection;
  Ref<Socket2> m_given;  // for smtpConnectOn
  bool m_givenUsed = false;
  bool m_authenticated = false;
  std::string m_effectiveAuth;

  // What the open session was made with; a change of any of these needs a new session.
  struct Identity {
    std::string host;
    int port = 0;
    bool implicitTls = false;
    bool startTls = false;
    std::string userName;
    XString password = XString::secure();
    XString oauth2Token = XString::secure();
    std::string loginDomain;
    std::string authMethod;
  } m_session;

  bool m_pipelining = false;
  bool m_offersStartTls = false;
  bool m_dsn = false;
  bool m_8bitMime = false;
  bool m_smtpUtf8 = false;
  unsigned m_mechanisms = 0;
  uint64_t m_lastUseMs = 0;
};

}  // namespace quorvan
