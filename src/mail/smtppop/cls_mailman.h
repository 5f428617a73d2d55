#pragma once

#include <vector>

#include "mail/smtppop/smtp_conn.h"
#include "net/socket/cls_tls.h"

namespace quorvan {

// The script's `MailMan`: sends MIME messages over an SMTP session that it keeps open between sends.
class ClsMailMan final : public _clsTls {
public:
  ClsMailMan();
  ~ClsMailMan() override;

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
  XString get_BadEmailAddrs();
  XString get_SentToEmailAddrs();

  bool SendMime(const XString& from, const XString& recipients, const XString& mime, ProgressEvent* events);
  bool SendMimeBytes(const XString& from, const XString& recipients, ByteView mime, ProgressEvent* events);
  bool QuickSend(const XString& from, const XString& to, const XString& subject, const XString& body,
                 const XString& smtpHost, ProgressEvent* events);
  bool OpenSmtpConnection(ProgressEvent* events);
  bool CloseSmtpConnection(ProgressEvent* events);
  bool VerifySmtpConnection(ProgressEvent* events);
  bool VerifySmtpLogin(ProgressEvent* events);
  void ClearSmtpSessionLog();

private:
  void autoFixSmtpSettings(SmtpConnImpl& engine, LogBase& log);
  bool ensureSmtpSession(SocketParams& sp, LogBase& log);
  bool sendMime(std::string_view from, std::string_view recipients, ByteView mime, ProgressMonitor* monitor,
                LogBase& log);
  bool verify(bool login, std::string_view method, ProgressEvent* events);

  SmtpConnImpl m_smtp;
  bool m_pipelining = true;
  bool m_autoFix = true;
  std::vector<std::string> m_badAddresses;
  std::vector<std::string> m_sentTo;
};

}  // namespace quorvan
