#pragma once

#include <functional>

#include "mail/imap/imap_engine.h"
#include "mail/imap/imap_fetch_items.h"
#include "mail/imap/imap_pseudo_fields.h"
#include "net/socket/cls_tls.h"
#include "runtime/partial.h"

namespace quorvan {

class ClsBinData;
class ClsCert;
class ClsEmail;
class ClsEmailBundle;
class ClsJsonObject;
class ClsMailboxes;
class ClsPrivateKey;
class ClsSocket;
class ClsSsh;
class ClsSshKey;
class ClsTask;
class ClsXmlCertVault;
class ClsMessageSet;
class ClsSecureString;
class ClsStringArray;
class ClsStringBuilder;
class MethodFrame;
class ImapFlags;
struct FetchItems;
struct ImapMsgSummary;
struct StructureLabel;

// The class `Imap`: one IMAP session (RFC 3501) with its connection, login and selected mailbox.
class ClsImap final : public _clsTls {
public:
  using Text = const XString&;

  ClsImap();
  // The engine calls back into this object, which it must not outlive or follow into a copy.
  ClsImap(const ClsImap&) = delete;
  ClsImap& operator=(const ClsImap&) = delete;

  // Connecting and logging in: cls_imap.cpp
  bool Connect(Text hostname, ProgressEvent* events);
  bool Disconnect(ProgressEvent* events);
  bool Login(Text login, Text password, ProgressEvent* events);
  bool LoginSecure(ClsSecureString& login, ClsSecureString& password, ProgressEvent* events);
  bool Logout(ProgressEvent* events);
  bool Noop(ProgressEvent* events);
  std::optional<XString> Capability(ProgressEvent* events);
  bool HasCapability(Text name, Text capabilityResponse);
  bool IsConnected();
  bool IsLoggedIn();
  bool CheckConnection();
  void ClearSessionLog();
  std::optional<XString> SendRawCommand(Text command, ProgressEvent* events);
  Partial<DataBuffer> SendRawCommandB(Text command, ProgressEvent* events);
  Partial<DataBuffer> SendRawCommandC(ByteView command, ProgressEvent* events);

  // Mailboxes: cls_imap_mailboxes.cpp
  bool SelectMailbox(Text mailbox, ProgressEvent* events);
  bool ExamineMailbox(Text mailbox, ProgressEvent* events);
  bool CloseMailbox(Text mailbox, ProgressEvent* events);
  Ref<ClsMailboxes> ListMailboxes(Text reference, Text wildcardedMailbox, ProgressEvent* events);
  Ref<ClsMailboxes> ListSubscribed(Text reference, Text wildcardedMailbox, ProgressEvent* events);
  std::optional<XString> GetMailboxStatus(Text mailbox, ProgressEvent* events);
  bool CreateMailbox(Text mailbox, ProgressEvent* events);
  bool DeleteMailbox(Text mailbox, ProgressEvent* events);
  bool RenameMailbox(Text fromMailbox, Text toMailbox, ProgressEvent* events);
  bool Subscribe(Text mailbox, ProgressEvent* events);
  bool Unsubscribe(Text mailbox, ProgressEvent* events);
  bool Expunge(ProgressEvent* events);
  bool ExpungeAndClose(ProgressEvent* events);

  // Messages: cls_imap_messages.cpp
  std::optional<XString> FetchSingleAsMime(uint32_t id, bool bUid, ProgressEvent* events);
  bool FetchSingleAsMimeSb(uint32_t id, bool bUid, ClsStringBuilder& sb, ProgressEvent* events);
  bool FetchSingleBd(uint32_t id, bool bUid, ClsBinData& bd, ProgressEvent* events);
  std::optional<XString> FetchSingleHeaderAsMime(uint32_t id, bool bUid, ProgressEvent* events);
  std::optional<XString> FetchFlags(uint32_t id, bool bUid, ProgressEvent* events);
  Partial<Ref<ClsStringArray>> FetchBundleAsMime(ClsMessageSet& set, ProgressEvent* events);
  Partial<Ref<ClsStringArray>> FetchSequenceAsMime(uint32_t start, uint32_t count, ProgressEvent* events);
  Ref<ClsMessageSet> Search(Text criteria, bool bUid, ProgressEvent* events);
  Ref<ClsMessageSet> GetAllUids(ProgressEvent* events);
  bool SetFlag(uint32_t id, bool bUid, Text flagName, int value, ProgressEvent* events);
  bool StoreFlags(uint32_t id, bool bUid, Text flagNames, int value, ProgressEvent* events);
  bool SetFlags(ClsMessageSet& set, Text flagName, int value, ProgressEvent* events);
  bool Copy(uint32_t id, bool bUid, Text mailbox, ProgressEvent* events);
  bool CopyMultiple(ClsMessageSet& set, Text mailbox, ProgressEvent* events);
  bool CopySequence(uint32_t start, uint32_t count, Text mailbox, ProgressEvent* events);
  bool MoveMessages(ClsMessageSet& set, Text mailbox, ProgressEvent* events);
  bool AppendMime(Text mailbox, Text mimeText, ProgressEvent* events);
  bool AppendMimeWithFlags(Text mailbox, Text mimeText, bool seen, bool flagged, bool answered, bool draft,
                           ProgressEvent* events);
  bool AppendMimeWithFlagsSb(Text mailbox, ClsStringBuilder& sb, bool seen, bool flagged, bool answered,
                             bool draft, ProgressEvent* events);

  // E-mail objects: cls_imap_fetch.cpp
  Ref<ClsEmail> FetchSingle(uint32_t id, bool bUid, ProgressEvent* events);
  Ref<ClsEmail> FetchSingleHeader(uint32_t id, bool bUid, ProgressEvent* events);
  Partial<Ref<ClsEmailBundle>> FetchBundle(ClsMessageSet& set, ProgressEvent* events);
  Partial<Ref<ClsEmailBundle>> FetchSequence(uint32_t start, int count, ProgressEvent* events);
  Partial<Ref<ClsEmailBundle>> FetchChunk(uint32_t start, int count, ClsMessageSet& failed,
                                          ClsMessageSet& fetched, ProgressEvent* events);
  Partial<Ref<ClsEmailBundle>> FetchHeaders(ClsMessageSet& set, ProgressEvent* events);
  Partial<Ref<ClsEmailBundle>> FetchSequenceHeaders(uint32_t start, int count, ProgressEvent* events);
  bool RefetchMailFlags(ClsEmail& email, ProgressEvent* events);

  // The fields that fetched e-mails carry: cls_imap_mail_fields.cpp
  std::optional<XString> GetMailAttachFilename(ClsEmail& email, int index);
  int GetMailAttachSize(ClsEmail& email, int index);
  int GetMailFlag(ClsEmail& email, Text flagName);
  int GetMailNumAttach(ClsEmail& email);
  int GetMailSize(ClsEmail& email);
  bool SetMailFlag(ClsEmail& email, Text flagName, int value, ProgressEvent* events);

  // Attachments left on the server: cls_imap_attachments.cpp
  bool FetchAttachment(ClsEmail& email, int index, Text saveToPath, ProgressEvent* events);
  Partial<DataBuffer> FetchAttachmentBytes(ClsEmail& email, int index, ProgressEvent* events);
  bool FetchAttachmentBd(ClsEmail& email, int index, ClsBinData& bd, ProgressEvent* events);
  std::optional<XString> FetchAttachmentString(ClsEmail& email, int index, Text charset,
                                               ProgressEvent* events);
  bool FetchAttachmentSb(ClsEmail& email, int index, Text charset, ClsStringBuilder& sb,
                         ProgressEvent* events);

  // Searching, sorting and threading: cls_imap_search.cpp
  Ref<ClsMessageSet> Sort(Text sortCriteria, Text charset, Text searchCriteria, bool bUid,
                          ProgressEvent* events);
  Ref<ClsJsonObject> ThreadCmd(Text threadAlg, Text charset, Text searchCriteria, bool bUid,
                               ProgressEvent* events);

  // Appending: cls_imap_append.cpp
  bool AppendMail(Text mailbox, ClsEmail& email, ProgressEvent* events);
  bool AppendMimeWithDateStr(Text mailbox, Text mimeText, Text internalDateStr, ProgressEvent* events);

  // IDLE and quotas: cls_imap_idle.cpp
  bool IdleStart(ProgressEvent* events);
  std::optional<XString> IdleCheck(int timeoutMs, ProgressEvent* events);
  bool IdleDone(ProgressEvent* events);
  std::optional<XString> GetQuotaRoot(Text mailboxName, ProgressEvent* events);
  std::optional<XString> GetQuota(Text quotaRoot, ProgressEvent* events);
  bool SetQuota(Text quotaRoot, Text resource, int quota, ProgressEvent* events);
  Ref<ClsMessageSet> CheckForNewEmail(ProgressEvent* events);

  // Certificates, keys and tunnels: cls_imap_security.cpp
  bool AddPfxSourceData(ByteView pfxBytes, Text pfxPassword);
  bool AddPfxSourceFile(Text pfxFilePath, Text pfxPassword);
  bool SetDecryptCert(ClsCert& cert);
  bool SetDecryptCert2(ClsCert& cert, ClsPrivateKey& key);
  bool UseCertVault(ClsXmlCertVault& vault);
  Ref<ClsCert> GetSslServerCert();
  bool UseSsh(ClsSsh& ssh);
  bool UseSshTunnel(ClsSocket& tunnel);
  bool SshOpenTunnel(Text sshHostname, int sshPort, ProgressEvent* events);
  bool SshAuthenticatePw(Text sshLogin, Text sshPassword, ProgressEvent* events);
  bool SshAuthenticatePk(Text sshLogin, ClsSshKey& privateKey, ProgressEvent* events);
  bool SshCloseTunnel(ProgressEvent* events);

  // Properties
  bool get_AppendSeen() const;
  bool get_AutoDownloadAttachments() const;
  void put_AutoDownloadAttachments(bool on);
  XString get_Domain() const;
  void put_Domain(Text text);
  XString get_LastAppendedMime() const;
  int get_SendBufferSize() const;
  void put_SendBufferSize(int size);
  void put_SoRcvBuf(int size) override;
  void put_SoSndBuf(int size) override;
  bool get_AutoFix() const;
  void put_AutoFix(bool on);
  void put_AppendSeen(bool on);
  int64_t get_AppendUid() const;
  XString get_AuthMethod() const;
  void put_AuthMethod(Text text);
  XString get_AuthzId() const;
  void put_AuthzId(Text text);
  XString get_ConnectedToHost() const;
  bool get_KeepSessionLog() const;
  void put_KeepSessionLog(bool on);
  XString get_LastCommand() const;
  XString get_LastIntermediateResponse() const;
  XString get_LastResponse() const;
  XString get_LastResponseCode() const;
  XString get_LoggedInUser() const;
  int64_t get_NumMessages() const;
  bool get_PeekMode() const;
  void put_PeekMode(bool on);
  int get_Port() const;
  void put_Port(int port);
  int get_ReadTimeout() const;
  void put_ReadTimeout(int seconds);
  XString get_SearchCharset() const;
  void put_SearchCharset(Text text);
  XString get_SelectedMailbox() const;
  XString get_SeparatorChar() const;
  void put_SeparatorChar(Text text);
  XString get_SessionLog() const;
  bool get_Ssl() const;
  void put_Ssl(bool on);
  bool get_SslServerCertVerified() const;
  bool get_StartTls() const;
  void put_StartTls(bool on);
  int64_t get_UidNext() const;
  int64_t get_UidValidity() const;

private:
  bool login(std::string_view user, const XString& password, SocketParams& sp, LogBase& log);
  bool checkConnected(LogBase& log);
  bool checkAuthenticated(LogBase& log);
  bool checkSelected(LogBase& log);
  void explainInvalidState(LogBase& log) const;
  void autoFixConnectSettings(std::string_view host, LogBase& log);
  void record(const ImapResponse& response);
  // The same, taking the response's text for LastResponse; the response is left empty.
  void record(ImapResponse&& response);
  // The one writer of LastResponse and LastResponseCode: `shown` and the code that it holds. An empty text is
  // a command whose answer never came: the engine empties both as each command begins.
  void recordShown(std::string shown);
  // One command whose OK is the method's success. `replyDecides` for a command that changes the mailboxes:
  // once it has gone, an abort no longer stops the wait for its answer.
  bool simple(MethodFrame& call, std::string_view name, std::vector<ImapArg> args, ImapResponse& response,
              bool replyDecides = false);
  std::optional<std::string> mailboxArg(std::string_view name, LogBase& log) const;
  bool selectOrExamine(Text mailbox, bool examine, ProgressEvent* events, std::string_view method);
  Ref<ClsMailboxes> list(Text reference, Text pattern, bool subscribed, ProgressEvent* events,
                         std::string_view method);
  // The label of the first part of a message that names a charset, as its BODYSTRUCTURE gives it.
  bool partLabel(uint32_t id, bool bUid, std::optional<StructureLabel>& out, SocketParams& sp, LogBase& log);
  bool fetchBody(uint32_t id, bool bUid, std::string_view section, std::string& out, SocketParams& sp,
                 LogBase& log);
  bool fetchMime(MethodFrame& call, uint32_t id, bool bUid, std::string& out);
  bool store(MethodFrame& call, std::string_view set, bool bUid, std::string_view flags, bool add);
  // With `complete`, a set of UIDs of which the server's COPYUID code leaves some out sets it false.
  bool copyOrMove(MethodFrame& call, std::string_view name, std::string_view set, bool bUid, Text mailbox,
                  bool* complete = nullptr);
  // Takes the EXPUNGE and VANISHED responses of an answer, and the UIDs that its FETCH responses give, into
  // the call's numbering, if the call keeps one.
  void takeRenumbering(const ImapResponse& response);
  // `fromText`: `mime` is a script's text, not bytes already in their charsets.
  bool append(MethodFrame& call, Text mailbox, std::string_view mime, std::string_view flags,
              std::string_view date, bool fromText);
  Ref<ClsMessageSet> search(MethodFrame& call, std::string_view criteria, bool bUid);
  // The connection ended: nothing of the session stays, the server's capabilities neither.
  void clearSession();
  // A new login: the login, the selection and what the mailboxes' selections told go; the capabilities stay.
  void clearLogin();
  // The mailboxes whose selection said UIDNOTSTICKY (RFC 4315), each as its name went in the command, and
  // whether the selected one did: a copy into or out of such a mailbox may be answered with no COPYUID.
  std::vector<std::string> m_uidsNotSticky;
  bool m_selectedUidsNotSticky = false;
  // The selected mailbox's name as its SELECT or EXAMINE sent it.
  std::string m_selectedAsSent;
  bool uidsNotKept(std::string_view target) const;
  // A mailbox deleted, renamed or created: what a selection said of the mailbox that had the name, and of
  // every mailbox below it, goes with it. `name` as it goes in the command.
  void forgetUidsNotSticky(std::string_view name);
  // A raw command may have done anything to any mailbox: no mark is kept, the selected mailbox's neither.
  void forgetAllUidsNotSticky();
  // Whether the server's last list of capabilities (a CAPABILITY response, or the code of the greeting or of
  // a login's completion) names UIDPLUS. A CAPABILITY answered before the login counts until the login's
  // completion names others.
  void noteCapabilities(std::string_view line);
  void noteCapabilities(const ImapResponse& response);
  bool m_uidPlus = false;

  // The message that a fetched e-mail names, as a command addresses it now: by its UID where the e-mail holds
  // one, and by its sequence number only while no renumbering has happened since it was fetched. Null, with
  // a log line, where that number may name another message now.
  std::optional<MailIdentity> addressOf(const Email2& email, LogBase& log) const;

  // Fetching: cls_imap_fetch.cpp
  struct Fetched {
    // The message, or when `bytes` is given, appended there instead.
    std::string mime;
    DataBuffer* bytes = nullptr;
    std::string flags;  // separated by spaces
    std::string internalDate;
    bool absent = false;  // the server said OK and sent no such message
    uint32_t uid = 0;     // the UID that the message's response gave, 0 when none
  };
  // The numbering of a call that fetches over several commands: the EXPUNGE responses of all their answers,
  // so that each later command by sequence numbers names the caller's messages as the server numbers them
  // then, and every response is read in the caller's numbers. Without one, each answer is read alone.
  AnswerNumbering* m_callNumbering = nullptr;
  class CallNumbering {
  public:
    explicit CallNumbering(ClsImap& imap) : m_imap(imap), m_outer(imap.m_callNumbering) {
      if (!m_outer) imap.m_callNumbering = &m_numbering;
    }
    ~CallNumbering() { m_imap.m_callNumbering = m_outer; }
    CallNumbering(const CallNumbering&) = delete;
    CallNumbering& operator=(const CallNumbering&) = delete;
    const AnswerNumbering& numbering() const { return m_outer ? *m_outer : m_numbering; }
    AnswerNumbering& numbering() { return m_outer ? *m_outer : m_numbering; }

  private:
    ClsImap& m_imap;
    AnswerNumbering* m_outer;
    AnswerNumbering m_numbering;
  };
  // Sends the FETCH and hands each FETCH response of the answer to `each`, with its index among the untagged
  // responses, read one at a time: the items view the response, and are gone once `each` returns, so that
  // `each` copies what it keeps. An `each` that cannot read a response's values returns false, and the
  // answer is refused at the engine's one exit, which closes the connection.
  bool fetchResponses(std::string_view ids, bool bUid, std::string_view items,
                      const std::function<bool(const FetchItems&, size_t)>& each, SocketParams& sp,
                      LogBase& log, bool* statusOk = nullptr);
  bool fetchComplete(uint32_t id, bool bUid, ImapMsgSummary* summary, Fetched& out, SocketParams& sp,
                     LogBase& log);
  bool fetchSummary(uint32_t id, bool bUid, std::string_view items, ImapMsgSummary& summary, SocketParams& sp,
                    LogBase& log, bool* absent = nullptr);
  bool fetchSummaries(std::string_view ids, bool bUid, std::string_view items,
                      std::vector<ImapMsgSummary>& out, SocketParams& sp, LogBase& log,
                      bool* statusOk = nullptr);
  // The structures of the messages of a set, for a bundle without automatic attachments; false only when
  // the connection is lost or an answer cannot be read.
  bool fetchSetStructures(const std::vector<std::string>& pieces, bool uids, std::vector<ImapMsgSummary>& out,
                          SocketParams& sp, LogBase& log);
  Ref<ClsEmail> emailFromFetched(Fetched& fetched, uint32_t id, bool bUid, const ImapMsgSummary* summary,
                                 LogBase& log);
  bool sizeForProgress(MethodFrame& call, std::string_view ids, bool bUid, SocketParams& sp);
  // Null when none was fetched; `complete` is whether every message of the range up to the last was.
  Ref<ClsEmailBundle> fetchSequenceToBundle(MethodFrame& call, uint32_t start, int count, bool& complete,
                                            ClsMessageSet* failed, ClsMessageSet* fetched);
  void processHeaders(ClsEmailBundle& bundle, std::vector<ImapMsgSummary>& summaries, LogBase& log);
  // `label`, when given, gets the charset that the part's own header names, fetched from the server.
  // `asFile` reads a uuencoded part as GetAttachmentBd does, and otherwise as the loader does.
  bool fetchAttachmentBytes(MethodFrame& call, ClsEmail& email, int index, DataBuffer& out,
                            std::string* filename = nullptr, std::string* label = nullptr,
                            bool asFile = true);
  bool selectMailbox(MethodFrame& call, std::string_view mailbox, bool examine);
  bool withSeparatorRetries(MethodFrame& call, std::vector<std::string> names,
                            const std::function<bool(const std::vector<std::string>&)>& attempt);
  uint32_t sequenceLimit(uint32_t start, int count) const;
  bool ntlmLogin(std::string_view user, std::string_view password, ImapResponse& response, SocketParams& sp,
                 LogBase& log);
  std::optional<XString> quota(MethodFrame& call, std::string_view name, std::string_view argument);

  _qvImap m_engine;
  bool m_autoFix = true;
  int m_port = 143;
  bool m_ssl = false;
  bool m_startTls = false;
  bool m_peekMode = false;
  bool m_appendSeen = true;
  bool m_autoDownloadAttachments = true;
  XString m_domain;
  int m_sendBufferSize = 32767;
  std::string m_lastAppendedMime;
  uint32_t m_appendUid = 0;
  std::string m_authMethod = "LOGIN";
  XString m_authzId;
  std::string m_connectedToHost;
  std::string m_loggedInUser;
  bool m_authenticatedWithoutLogin = false;
  std::string m_lastResponse;
  // The code of the last response is read in place where it stands in m_lastResponse (a code of a whole
  // answer's size is not kept twice). Only recordShown writes either, so they always go together.
  size_t m_lastResponseCodeAt = std::string::npos;
  size_t m_lastResponseCodeSize = 0;
  bool m_mailboxSelected = false;
  bool m_selectedReadOnly = false;
  std::string m_selectedMailbox;
  uint32_t m_uidNext = 0;
  uint32_t m_uidValidity = 0;
  std::string m_separatorChar = ".";
  std::string m_searchCharset = "UTF-8";
};

}  // namespace quorvan
