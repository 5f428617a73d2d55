#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/smtppop/pop3.h"
#include "mail/smtppop/smtp_conn.h"
#include "net/socket/cls_tls.h"
#include "pki/cms/cls_cades.h"
#include "runtime/partial.h"

namespace quorvan {

class ClsBinData;
class ClsCert;
class ClsPrivateKey;
class ClsSecureString;
class ClsXmlCertVault;
class ClsEmail;
class MethodFrame;
class ClsEmailBundle;
class ClsStringArray;
class ClsStringBuilder;
class ClsSocket;
class ClsSsh;
class ClsSshKey;
class SshTransport;
class Email2;
class SystemCerts;

// The script's `MailMan`: sends MIME messages over an SMTP session, and fetches and deletes mail over a POP3
// session; each stays open between calls.
// A message written as a send writes it into DATA, or its top header alone (with its blank line) for
// `headerOnly`; false where the writer refuses it.
bool writeForData(Email2& email, std::string& out, bool headerOnly, LogBase& log);

// What a change between two writings of one message (`writeForData`) alters that a signature in the first
// one's header covers: "body" where the body that a DKIM bh= (within its l=, none of it for l=0) or a
// DomainKey signature covers reads otherwise, else the name of the first such field that reads otherwise in
// the form of a signature that covers it (as written, relaxed or without blanks); nothing where every signed
// byte reads alike as its signatures read it. The writings are compared, not the values, for the writer
// chooses a charset, a transfer encoding, a field name's case and its folds by what the message holds, so
// fields of equal values can be written otherwise. Two headers alone compare their fields.
std::optional<std::string> signedTextChanged(std::string_view was, std::string_view is);

class ClsMailMan final : public _clsTls {
public:
  ClsMailMan();
  ~ClsMailMan() override;

  // `SmtpFailReason` says why: a setting was refused, or an argument was.
  void refusedUnsendable(bool setting) override;

  XString get_SmtpHost();
  void put_SmtpHost(const XString& host);
  int get_SmtpPort();
  void put_SmtpPort(int port);
  bool get_SmtpSsl();
  void put_SmtpSsl(bool on);
  bool get_StartTLS();
  void put_StartTLS(bool on);
  bool get_StartTLSifPossible();
  void put_StartTLSifPossible(bool on);
  XString get_SmtpUsername();
  void put_SmtpUsername(const XString& name);
  XString get_SmtpPassword();
  void put_SmtpPassword(const XString& password);
  XString get_OAuth2AccessToken();
  void put_OAuth2AccessToken(const XString& token);
  XString get_SmtpLoginDomain();
  void put_SmtpLoginDomain(const XString& domain);
  XString get_SmtpAuthMethod();
  void put_SmtpAuthMethod(const XString& method);
  XString get_HeloHostname();
  void put_HeloHostname(const XString& name);
  int get_ReadTimeout();
  void put_ReadTimeout(int seconds);
  bool get_AutoSmtpRset();
  void put_AutoSmtpRset(bool on);
  bool get_AllOrNone();
  void put_AllOrNone(bool on);
  bool get_SmtpPipelining();
  void put_SmtpPipelining(bool on);
  bool get_AutoFix();
  void put_AutoFix(bool on);
  XString get_DsnNotify();
  void put_DsnNotify(const XString& value);
  XString get_DsnEnvid();
  void put_DsnEnvid(const XString& value);
  XString get_LogMailSentFilename();
  void put_LogMailSentFilename(const XString& path);
  XString get_DsnRet();
  void put_DsnRet(const XString& value);

  XString get_SmtpFailReason();
  int get_LastSmtpStatus();
  XString get_LastSmtpStatusMsg();
  XString get_SmtpSessionLog();
  bool get_IsSmtpConnected();
  bool get_SmtpSslServerCertVerified();

  bool SendMime(const XString& from, const XString& recipients, const XString& mime, ProgressEvent* events);
  bool SendMimeBytes(const XString& from, const XString& recipients, ByteView mime, ProgressEvent* events);
  bool QuickSend(const XString& from, const XString& to, const XString& subject, const XString& body,
                 const XString& smtpHost, ProgressEvent* events);
  bool OpenSmtpConnection(ProgressEvent* events);
  bool CloseSmtpConnection(ProgressEvent* events);
  bool VerifySmtpConnection(ProgressEvent* events);
  bool VerifySmtpLogin(ProgressEvent* events);
  void ClearSmtpSessionLog();

  // Sending e-mails: cls_mailman_send.cpp; the renders in cls_mailman_render.cpp, the SMTP session and its
  // results in cls_mailman_session.cpp
  bool get_AutoGenMessageId();
  void put_AutoGenMessageId(bool on);
  bool get_OpaqueSigning();
  void put_OpaqueSigning(bool on);
  bool get_EmbedCertChain();
  void put_EmbedCertChain(bool on);
  bool get_IncludeRootCert();
  void put_IncludeRootCert(bool on);
  int get_SendBufferSize();
  void put_SendBufferSize(int bytes);
  bool get_SendIndividual();
  void put_SendIndividual(bool on);
  XString get_P7mEncryptAttachFilename();
  void put_P7mEncryptAttachFilename(const XString& name);
  XString get_P7mSigAttachFilename();
  void put_P7mSigAttachFilename(const XString& name);
  XString get_P7sSigAttachFilename();
  void put_P7sSigAttachFilename(const XString& name);

  std::optional<XString> RenderToMime(ClsEmail& email);
  std::optional<DataBuffer> RenderToMimeBytes(ClsEmail& email);
  bool RenderToMimeBd(ClsEmail& email, ClsBinData& bd);
  bool RenderToMimeSb(ClsEmail& email, ClsStringBuilder& sb);
  bool SendEmail(ClsEmail& email, ProgressEvent* events);
  bool SendBundle(ClsEmailBundle& bundle, ProgressEvent* events);
  bool SendMimeBd(const XString& from, const XString& recipients, ClsBinData& mime, ProgressEvent* events);
  bool SendMimeToList(const XString& from, const XString& distListFile, const XString& mime,
                      ProgressEvent* events);
  // Not reached from scripts: one e-mail to each address of `list`.
  bool SendToDistributionList(ClsEmail& email, ClsStringArray& list, ProgressEvent* events);
  bool SmtpConnect(ProgressEvent* events);
  bool SmtpAuthenticate(ProgressEvent* events);
  bool SmtpNoop(ProgressEvent* events);
  bool SmtpReset(ProgressEvent* events);
  std::optional<XString> SmtpSendRawCommand(const XString& command, const XString& charset, bool encodeBase64,
                                            ProgressEvent* events);
  bool IsSmtpDsnCapable(ProgressEvent* events);
  bool VerifyRecips(ClsEmail& email, ClsStringArray& badAddrs, ProgressEvent* events);
  Ref<ClsStringArray> GetBadEmailAddrs();
  Ref<ClsStringArray> GetSentToEmailAddrs();
  void ClearBadEmailAddresses();
  Ref<ClsCert> GetSmtpSslServerCert();

  // Keys for S/MIME: cls_mailman_certs.cpp
  bool AddPfxSourceData(ByteView pfx, const XString& password);
  bool AddPfxSourceFile(const XString& path, const XString& password);
  bool SetDecryptCert(ClsCert& cert);
  bool SetDecryptCert2(ClsCert& cert, ClsPrivateKey& key);
  bool UseCertVault(ClsXmlCertVault& vault);
  bool SetPassword(const XString& protocol, ClsSecureString& password);

  // Loading e-mails and looking up mail exchangers: cls_mailman_load.cpp
  bool get_ResetDateOnLoad();
  void put_ResetDateOnLoad(bool on);
  Ref<ClsEmail> LoadEml(const XString& path);
  Ref<ClsEmail> LoadMime(const XString& mime);
  Partial<Ref<ClsEmailBundle>> LoadMbx(const XString& path);
  Ref<ClsEmail> LoadXmlEmail(const XString& path);
  Ref<ClsEmail> LoadXmlEmailString(const XString& xml);
  Ref<ClsEmailBundle> LoadXmlFile(const XString& path);
  Ref<ClsEmailBundle> LoadXmlString(const XString& xml);
  std::optional<XString> MxLookup(const XString& emailAddress);
  Ref<ClsStringArray> MxLookupAll(const XString& emailAddress);
  Ref<ClsEmail> loadMime2(std::string_view mime, LogBase& log);
  Partial<Ref<ClsEmailBundle>> loadMbxImpl(std::string_view path, LogBase& log);

  // SSH tunnels: cls_mailman_ssh.cpp
  bool SshOpenTunnel(const XString& sshHostname, int sshPort, ProgressEvent* events);
  bool SshAuthenticatePw(const XString& login, const XString& password, ProgressEvent* events);
  bool SshAuthenticatePk(const XString& login, ClsSshKey& key, ProgressEvent* events);
  bool SshCloseTunnel(ProgressEvent* events);
  bool UseSsh(ClsSsh& ssh);
  bool UseSshTunnel(ClsSocket& socket);

  // Queue files, not reached from scripts: cls_mailman_queue.cpp
  bool SendQ(ClsEmail& email);
  bool SendQ2(ClsEmail& email, const XString& queueDir);
  bool SendMimeQ(const XString& from, const XString& recipients, const XString& mime);
  bool SendMimeBytesQ(const XString& from, const XString& recipients, ByteView mime);
  Ref<ClsEmail> LoadQueuedEmail(const XString& path);
  XString get_LastSendQFilename();
  static std::string relvoEncipher(std::string_view password, std::string_view value, LogBase& log);
  static std::string relvoDecipher(std::string_view password, std::string_view value, LogBase& log);

  // POP3 settings: cls_mailman_pop3.cpp
  XString get_MailHost();
  void put_MailHost(const XString& host);
  int get_MailPort();
  void put_MailPort(int port);
  XString get_PopUsername();
  void put_PopUsername(const XString& name);
  XString get_PopPassword();
  void put_PopPassword(const XString& password);
  XString get_PopPasswordBase64();
  void put_PopPasswordBase64(const XString& encoded);
  bool get_PopSsl();
  void put_PopSsl(bool on);
  bool get_Pop3Stls();
  void put_Pop3Stls(bool on);
  bool get_UseApop();
  void put_UseApop(bool on);
  bool get_Pop3SPA();
  void put_Pop3SPA(bool on);
  int get_MaxCount();
  void put_MaxCount(int count);
  int get_SizeLimit();
  void put_SizeLimit(int bytes);
  bool get_ImmediateDelete();
  void put_ImmediateDelete(bool on);
  XString get_Filter();
  void put_Filter(const XString& filter);
  bool get_AutoUnwrapSecurity();
  void put_AutoUnwrapSecurity(bool on);
  XString get_LogMailReceivedFilename();
  void put_LogMailReceivedFilename(const XString& path);
  XString get_Pop3SessionLog();
  int get_Pop3SessionId();
  bool get_IsPop3Connected();
  bool get_Pop3SslServerCertVerified();

  // POP3 sessions
  bool Pop3BeginSession(ProgressEvent* events);
  bool Pop3Connect(ProgressEvent* events);
  bool Pop3Authenticate(ProgressEvent* events);
  bool Pop3EndSession(ProgressEvent* events);
  bool Pop3EndSessionNoQuit(ProgressEvent* events);
  bool Pop3Noop(ProgressEvent* events);
  bool Pop3Reset(ProgressEvent* events);
  std::optional<XString> Pop3SendRawCommand(const XString& command, const XString& charset,
                                            ProgressEvent* events);
  bool VerifyPopConnection(ProgressEvent* events);
  bool VerifyPopLogin(ProgressEvent* events);
  void ClearPop3SessionLog();
  Ref<ClsCert> GetPop3SslServerCert();

  // Mailbox information
  int CheckMail(ProgressEvent* events);
  int GetMailboxCount(ProgressEvent* events);
  Partial<int64_t> GetMailboxSize(ProgressEvent* events);
  std::optional<XString> GetMailboxInfoXml(ProgressEvent* events);
  Ref<ClsStringArray> GetUidls(ProgressEvent* events);
  Partial<int> GetSizeByUidl(const XString& uidl, ProgressEvent* events);
  // The size LIST gives for a message number, in bytes; 0 when there is no session or no such message.
  int GetSizeBySeqNum(int msgnum);

  // Fetching: cls_mailman_fetch.cpp
  Ref<ClsEmail> FetchByMsgnum(int msgnum, ProgressEvent* events);
  Ref<ClsEmail> FetchEmail(const XString& uidl, ProgressEvent* events);
  Ref<ClsEmail> GetFullEmail(ClsEmail& email, ProgressEvent* events);
  Partial<Ref<ClsEmailBundle>> FetchMultiple(ClsStringArray& uidls, ProgressEvent* events);
  Partial<Ref<ClsEmailBundle>> CopyMail(ProgressEvent* events);
  Partial<Ref<ClsEmailBundle>> TransferMail(ProgressEvent* events);
  Partial<Ref<ClsEmailBundle>> GetAllHeaders(int numBodyLines, ProgressEvent* events);
  Partial<Ref<ClsEmailBundle>> GetHeaders(int numBodyLines, int fromIndex, int toIndex,
                                          ProgressEvent* events);
  Ref<ClsEmail> FetchSingleHeader(int numBodyLines, int msgnum, ProgressEvent* events);
  Ref<ClsEmail> FetchSingleHeaderByUidl(int numBodyLines, const XString& uidl, ProgressEvent* events);
  Partial<Ref<ClsEmailBundle>> FetchMultipleHeaders(ClsStringArray& uidls, int numBodyLines,
                                                    ProgressEvent* events);
  Partial<DataBuffer> FetchMime(const XString& uidl, ProgressEvent* events);
  bool FetchMimeBd(const XString& uidl, ClsBinData& bd, ProgressEvent* events);
  Partial<DataBuffer> FetchMimeByMsgnum(int msgnum, ProgressEvent* events);
  Partial<Ref<ClsStringArray>> FetchMultipleMime(ClsStringArray& uidls, ProgressEvent* events);
  Partial<Ref<ClsStringArray>> TransferMultipleMime(ClsStringArray& uidls, ProgressEvent* events);

  // Deleting
  bool DeleteByMsgnum(int msgnum, ProgressEvent* events);
  bool DeleteByUidl(const XString& uidl, ProgressEvent* events);
  bool DeleteEmail(ClsEmail& email, ProgressEvent* events);
  bool DeleteBundle(ClsEmailBundle& bundle, ProgressEvent* events);
  bool DeleteMultiple(ClsStringArray& uidls, ProgressEvent* events);

private:
  void autoFixSmtpSettings(SmtpConnImpl& engine, LogBase& log);
  bool ensureSmtpSession(SocketParams& sp, LogBase& log);
  // A send's session, opened only for an envelope that can go out as it is (`SmtpConnImpl::checkEnvelope`).
  bool ensureSmtpSessionFor(const SmtpEnvelope& envelope, SocketParams& sp, LogBase& log);
  // `rawBytes` for the SendMimeBytes family, whose progress total is reckoned otherwise.
  // The bytes that a sender of MIME text sends: UTF-8, with the body of each part whose label names another
  // charset in that charset. Nothing, with `SmtpFailReason` "InvalidSetting" and a log line naming the
  // charset, where a body holds text that it lacks.
  std::optional<std::string> mimeTextBytes(const XString& mime, LogBase& log);
  bool sendMime(std::string_view from, std::string_view recipients, ByteView mime, ProgressMonitor* monitor,
                LogBase& log, bool rawBytes = false);
  // The envelope of a raw send: the sender read as one address and the recipients parsed. Nothing, with
  // "NoRecipients", where no recipient is given or none is valid.
  std::optional<SmtpEnvelope> mimeEnvelope(std::string_view from, std::string_view recipients, LogBase& log,
                                           bool rawBytes = false);
  bool sendMimeEnvelope(SmtpEnvelope& envelope, ByteView mime, ProgressMonitor* monitor, LogBase& log,
                        bool rawBytes = false);
  bool consumeSendProgress(SocketParams& sp, LogBase& log);
  // The caller's sender and recipients go into commands as they stand: false, with the fail reason
  // "Failed", when one holds a CR, LF or NUL, which would end the command or be read as another address,
  // and with "InvalidSetting" when an angle bracket in one pairs with none, so that the rest of its text
  // would be read as something else.
  bool refuseUnsendableAddress(const ClsEmail& email, LogBase& log);
  // A send of several messages, one of which needs SMTPUTF8 (`SmtpConnImpl::needsSmtpUtf8`), connects and
  // fails before the first goes out where the server does not offer it. True where none needs it, or the
  // server takes it; a connection that fails is left to the sends to report.
  bool refuseSmtpUtf8Ahead(std::span<const SmtpEnvelope> envelopes, SocketParams& sp, LogBase& log);
  SmtpEnvelope envelopeOf(const ClsEmail& email, LogBase& log) const;
  std::optional<std::string> readSender(std::string_view from, LogBase& log);
  // The recipients that a raw list of a send names (the recipients of SendMime and QuickSend, a line of a
  // distribution list), appended to `recipients` where no address there is the same in any case. False,
  // with "InvalidSetting", where an entry names no address, empty angle brackets among them.
  bool readRawRecipients(std::string_view list, std::vector<std::string>& recipients, LogBase& log);
  bool refuseBrokenAddresses(std::initializer_list<std::string_view> addresses, LogBase& log);
  bool verify(bool login, std::string_view method, ProgressEvent* events);

  // The repository of keys and certificates for S/MIME, shared with what this object fetches.
  Ref<SystemCerts> certs() { return Ref<SystemCerts>{&getSystemCerts()}; }

  // POP3 helpers: cls_mailman_pop3.cpp and cls_mailman_fetch.cpp
  void autoFixPop3Settings(LogBase& log);
  bool popPrologue(SocketParams& sp, LogBase& log, std::string_view failure);
  bool passesFilter(ClsEmail& email, LogBase& log);
  std::vector<int> msgnumsOf(const std::vector<std::string>& uidls) const;
  struct RangeResult {
    Ref<ClsEmailBundle> bundle;
    bool stoppedEarly = false;
  };
  // The session's messages in their order (`Pop3::listedMessages`), listed first when not known yet.
  std::optional<std::vector<int>> messagesToWalk(SocketParams& sp, LogBase& log);
  RangeResult fetchFullEmails(const std::vector<int>& msgnums, bool withDelete, SocketParams& sp,
                              LogBase& log);
  RangeResult fetchHeaders(int numBodyLines, const std::vector<int>& msgnums, SocketParams& sp, LogBase& log);
  // False, with a log line, while the session holds deletions that a new connection would drop.
  bool reconnectKeepsMarks(LogBase& log);
  Ref<ClsEmail> fetchEmailByUidl(std::string_view uidl, SocketParams& sp, LogBase& log);
  bool fetchMimeByUidl(std::string_view uidl, std::string& mime, SocketParams& sp, LogBase& log);
  Partial<Ref<ClsStringArray>> fetchFullMimeByUidl(ClsStringArray& uidls, bool withDelete, SocketParams& sp,
                                                   LogBase& log);
  bool deleteUidls(const std::vector<std::string>& uidls, SocketParams& sp, LogBase& log);
  bool commitIfImmediate(SocketParams& sp, LogBase& log);

  // Sending helpers: the copy that goes out and the renders in cls_mailman_render.cpp, the sends in
  // cls_mailman_send.cpp
  // The copy that goes out, with the Message-ID that `AutoGenMessageId` gives it in `messageId` (none where
  // a signature in the header covers the field, which then goes as it came, or is not added): the
  // caller's e-mail takes that one (`keepSentMessageId`) only once the copy is written, into DATA, a queue
  // file or a render, and is left as it was by every way out before.
  std::unique_ptr<Email2> createEmailForSending(ClsEmail& source, std::optional<std::string>& messageId,
                                                LogBase& log);
  static void keepSentMessageId(ClsEmail& source, const std::optional<std::string>& messageId, LogBase& log);
  std::unique_ptr<Email2> createSecureEmail(const ClsEmail& source, Email2& email, LogBase& log);
  // A render's failure: "Failed" as the reason where none more precise was given, then the call's failure.
  Failure renderFailed(MethodFrame& call, std::string_view reason = {});
  std::unique_ptr<Email2> renderToMime_pt1(ClsEmail& source, std::optional<std::string>& messageId,
                                           LogBase& log);
  // The MIME of what SendEmail would send, and the charset that its text went out in; nothing where
  // SendEmail refuses it before connecting.
  bool renderToMime(ClsEmail& source, std::string& out, std::optional<std::string>& messageId, LogBase& log,
                    std::string* charset = nullptr);
  static constexpr std::string_view kSendAborted = "SMTP send aborted by application callback";
  // `messageWent`, when given, is set once the whole message went on either try, its final dot written: a
  // refusal after it, or a connection lost while its reply was awaited, may still mean it was delivered.
  bool sendEnvelope(SmtpEnvelope& envelope, ByteView mime, SocketParams& sp, LogBase& log,
                    bool ensureSession = true,
                    std::string_view abortText = "Mail sending aborted by application",
                    bool* messageWent = nullptr);
  // True, with the fail reason "Aborted", when the application asked to stop before the transaction.
  bool abortedBeforeSend(SocketParams& sp, LogBase& log);
  // With `ownTotal` the progress total is this e-mail's alone.
  bool sendEmailInner(ClsEmail& email, bool ownTotal, SocketParams& sp, LogBase& log);
  // With `ownTotal` the progress total is that of the whole list.
  bool sendToDL(ClsEmail& email, const std::vector<std::string>& list, SocketParams& sp, LogBase& log,
                bool ownTotal = true);
  // The entries of the e-mail's `FileDistList`, read before anything connects: nothing when it names none,
  // an empty optional in the outer one when the file cannot be read or a line is refused.
  std::optional<std::optional<std::vector<std::string>>> readEmailDistList(const ClsEmail& email,
                                                                           LogBase& log);
  // An e-mail sent to the entries of its distribution list in place of its recipients, as SendEmail sends it.
  // False, with the fail reason "DataFailure", where giving the messages of `list` their recipients changes
  // To or Cc fields that a signature in the e-mail's header covers.
  bool refuseSignedRecipientChange(const Email2& model, const std::vector<std::string>& list, LogBase& log);
  bool sendToFileDistList(ClsEmail& email, const std::vector<std::string>& list, SocketParams& sp,
                          LogBase& log, bool ownTotal = true);
  // The entries of a distribution list file, one a line, trimmed, each once, without the empty lines; none
  // when the file cannot be read or a line holds a CR or NUL inside it.
  std::optional<std::vector<std::string>> readDistList(std::string_view path, LogBase& log);

  bool sendMimeBytesQ(std::string_view from, std::string_view bounce, std::string_view recipients,
                      std::optional<std::string_view> queuePath, ByteView mime, LogBase& log);
  bool sendQ(ClsEmail& email, std::optional<std::string_view> queuePath, LogBase& log);
  bool queueEmail(ClsEmail& email, std::optional<std::string_view> queuePath, LogBase& log);
  bool relvo_send(ByteView bytes, SocketParams& sp, LogBase& log);
  static bool isQueueFile(const XString& from, const XString& recipients, ByteView mime, LogBase& log);

  // False, with a log line, where the POP3 session held marked deletions that its QUIT could not commit.
  [[nodiscard]] bool useSshTransport(Ref<SshTransport> transport, SocketParams& sp, LogBase& log);
  // Commits the deletions marked in a live POP3 session before a call ends it: false, with a log line, where
  // QUIT failed and they were dropped.
  bool commitBeforeClosing(SocketParams& sp, LogBase& log);
  Ref<ClsEmail> emailFromMime(std::string_view mime, bool unwrap, bool resetDate, LogBase& log);
  Ref<ClsEmailBundle> bundleFromXml(ClsEmailBundle& loaded, LogBase& log);

  SmtpConnImpl m_smtp;
  Ref<Socket2> m_sshTunnel;  // the connection that opened the tunnel, which logs in to it
  _clsCades m_cades;
  std::string m_lastSendQFilename;
  bool m_autoGenMessageId = true;
  bool m_opaqueSigning = false;
  bool m_embedCertChain = true;
  bool m_includeRootCert = true;
  bool m_sendIndividual = true;
  std::string m_p7mEncryptFilename = "smime.p7m";
  std::string m_p7mSigFilename = "smime.p7m";
  std::string m_p7sSigFilename = "smime.p7s";
  Pop3 m_pop3;
  int m_maxCount = 0;
  int m_sizeLimit = 0;
  bool m_immediateDelete = true;
  bool m_autoUnwrapSecurity = true;
  bool m_resetDateOnLoad = false;
  std::string m_filter;
  bool m_pipelining = true;
  bool m_autoFix = true;
  std::vector<std::string> m_badAddresses;
  std::vector<std::string> m_sentTo;
};

}  // namespace quorvan
