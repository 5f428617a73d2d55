#include "docmodel/json/cls_json_object.h"
#include "js/classes/connection_members.h"
#include "js/frame/module.h"
#include "mail/smtppop/cls_mailman.h"

namespace quorvan::js {

void defineMailMan(Module& module) {
  using C = ClsMailMan;
  auto builder = module.eventClass<C>("MailMan");
  builder
      .doc(
          "Sends MIME messages by SMTP: in the clear, with STARTTLS, or over implicit TLS, logging in with "
          "LOGIN, PLAIN, CRAM-MD5 or XOAUTH2. The session stays open between sends while the server, port, "
          "TLS settings and credentials stay the same, and for at most 60 seconds of idleness.")
      .logProperties()
      .heartbeatMs()
      .percentDoneScale()
      .abortCurrent()
      .loadTaskCaller()
      .topic("SMTP server")
      .property("SmtpHost", &C::get_SmtpHost, &C::put_SmtpHost)
      .doc("The SMTP server's host name or IP address; \"localhost\" by default.")
      .property("SmtpPort", &C::get_SmtpPort, &C::put_SmtpPort)
      .doc("The SMTP server's port; 25 by default.")
      .property("SmtpSsl", &C::get_SmtpSsl, &C::put_SmtpSsl)
      .doc("Whether to speak TLS from the first byte (implicit TLS, as on port 465); false by default.")
      .property("StartTLS", &C::get_StartTLS, &C::put_StartTLS)
      .doc(
          "Whether to require STARTTLS right after the greeting; false by default. A server that refuses it "
          "fails the connection. It turns true by itself when a server asks for TLS before a login.")
      .property("StartTLSifPossible", &C::get_StartTLSifPossible, &C::put_StartTLSifPossible)
      .doc(
          "Whether to do STARTTLS when the server offers it; true by default. When the server then refuses "
          "it, the session goes on in the clear.")
      .property("AutoFix", &C::get_AutoFix, &C::put_AutoFix)
      .doc(
          "Whether to mend settings that do not suit the port: 465 gets implicit TLS, 25 none, 110 and 143 "
          "become 25, and 587 at Gmail, Office 365 and Outlook gets STARTTLS. True by default.")
      .property("HeloHostname", &C::get_HeloHostname, &C::put_HeloHostname)
      .doc(
          "The name to give with EHLO or HELO; empty, the default, for \"localhost\". A line break in it "
          "fails the connection.")
      .property("ReadTimeout", &C::get_ReadTimeout, &C::put_ReadTimeout)
      .doc("How long to wait for each reply or write, in seconds; 30 by default, 0 for no limit.")
      .property("AutoSmtpRset", &C::get_AutoSmtpRset, &C::put_AutoSmtpRset)
      .doc("Whether to send RSET before a kept session is used again; false by default.");
  addSocksProperties(builder);
  addHttpProxyProperties(builder);
  builder.topic("Logging in")
      .property("SmtpUsername", &C::get_SmtpUsername, &C::put_SmtpUsername)
      .doc("The login name; empty, the default, sends without logging in.")
      .property("SmtpPassword", &C::get_SmtpPassword, &C::put_SmtpPassword)
      .doc("The password for LOGIN, PLAIN or CRAM-MD5; empty by default.")
      .property("OAuth2AccessToken", &C::get_OAuth2AccessToken, &C::put_OAuth2AccessToken)
      .doc(
          "An OAuth 2.0 access token; when it and `SmtpUsername` are set and the server offers XOAUTH2 or "
          "LOGIN, the login is XOAUTH2. Empty by default.")
      .property("SmtpLoginDomain", &C::get_SmtpLoginDomain, &C::put_SmtpLoginDomain)
      .doc("The Windows domain of an NTLM login; empty by default. NTLM logins to SMTP are not available.")
      .property("SmtpAuthMethod", &C::get_SmtpAuthMethod, &C::put_SmtpAuthMethod)
      .doc(
          "The login mechanism to use: \"LOGIN\", \"PLAIN\", \"CRAM-MD5\" or \"XOAUTH2\", or \"NONE\" not "
          "to log in; empty, the default, picks one from those the server offers.")
      .topic("Sending")
      .property("SmtpPipelining", &C::get_SmtpPipelining, &C::put_SmtpPipelining)
      .doc(
          "Whether to send MAIL FROM and every RCPT TO in one write when the server offers PIPELINING; true "
          "by default. DATA always waits for their replies.")
      .property("AllOrNone", &C::get_AllOrNone, &C::put_AllOrNone)
      .doc("Whether to send nothing when the server refuses any recipient; false by default.")
      .property("DsnNotify", &C::get_DsnNotify, &C::put_DsnNotify)
      .doc(
          "The NOTIFY value of each RCPT TO, such as \"SUCCESS,FAILURE\", when the server offers DSN; empty "
          "by default.")
      .property("DsnEnvid", &C::get_DsnEnvid, &C::put_DsnEnvid)
      .doc("The ENVID value of MAIL FROM when the server offers DSN; empty by default.")
      .property("DsnRet", &C::get_DsnRet, &C::put_DsnRet)
      .doc("The RET value of MAIL FROM, \"FULL\" or \"HDRS\", when the server offers DSN; empty by default.")
      .property("LogMailSentFilename", &C::get_LogMailSentFilename, &C::put_LogMailSentFilename)
      .doc(
          "A local file to which each message is appended as it went out, dot-stuffed, between the lines "
          "\"--BEGIN SENT QUORVAN EMAIL--\" and \"--END SENT QUORVAN EMAIL--\"; empty, the default, for "
          "none. A "
          "file that cannot be written is skipped.")
      .status("SendMime", &C::SendMime, {"fromAddr", "recipients", "mimeSource"}, withAsync)
      .doc(
          "Sends the MIME text `mimeSource`, as UTF-8, from `fromAddr` to each address of `recipients`, a "
          "comma-separated address list. True when the server took the message; `SmtpFailReason` says why "
          "not. A refused recipient is listed in `BadEmailAddrs`, and does not fail the send unless "
          "`AllOrNone` is on or every recipient was refused. A reply of 421, or a connection found dropped "
          "before DATA, leads to one new connection and one more try.")
      .status("SendMimeBytes", &C::SendMimeBytes, {"fromAddr", "recipients", "mimeSource"}, withAsync)
      .doc("Sends the MIME bytes `mimeSource` as they are; otherwise as `SendMime`.")
      .status("QuickSend", &C::QuickSend, {"fromAddr", "toAddr", "subject", "textBody", "smtpServer"},
              withAsync)
      .doc(
          "Sends a plain-text e-mail with the subject `subject` and the body `textBody` from `fromAddr` to "
          "the comma-separated addresses `toAddr`, through the SMTP server `smtpServer`, which serves this "
          "call only; the other settings are the properties. True when the server took it.")
      .property("BadEmailAddrs", &C::get_BadEmailAddrs)
      .doc("The recipients that the server refused in the last send, one a line, each ended by a line feed.")
      .property("SentToEmailAddrs", &C::get_SentToEmailAddrs)
      .doc("The recipients that the server accepted in the last send, one a line, each ended by a line feed.")
      .topic("Session")
      .status("OpenSmtpConnection", &C::OpenSmtpConnection, {}, withAsync)
      .doc(
          "Connects and logs in, or finds the kept session still usable. False when the connection, the "
          "greeting, EHLO, STARTTLS or the login failed; the connection is then closed.")
      .status("CloseSmtpConnection", &C::CloseSmtpConnection, {}, withAsync)
      .doc("Sends QUIT when connected, and closes the connection; always true.")
      .status("VerifySmtpConnection", &C::VerifySmtpConnection, {}, withAsync)
      .doc(
          "Whether a new connection to the server gets through the greeting, EHLO and any STARTTLS. The kept "
          "session is not touched.")
      .status("VerifySmtpLogin", &C::VerifySmtpLogin, {}, withAsync)
      .doc(
          "Whether a new connection gets through the set-up and the login with the current credentials; "
          "false when credentials were given and no login method ran. The kept session is not touched.")
      .property("IsSmtpConnected", &C::get_IsSmtpConnected)
      .doc("Whether the kept SMTP session is still connected, as far as can be told without waiting.")
      .property("SmtpSslServerCertVerified", &C::get_SmtpSslServerCertVerified)
      .doc("Whether the server certificate of the kept TLS session was verified; false without TLS.")
      .topic("Results")
      .property("SmtpFailReason", &C::get_SmtpFailReason)
      .doc(
          "A word for the outcome of the last SMTP operation: \"Success\", \"Failed\", "
          "\"NoValidRecipients\", "
          "\"SomeBadRecipients\", \"NoRecipients\", \"NoFrom\", \"FromFailure\", \"DataFailure\", "
          "\"AuthFailure\", \"NoCredentials\", \"NoSmtpHostname\", \"ConnectFailed\", \"GreetingError\", "
          "\"StartTlsFailed\", \"ConnectionLost\", \"Timeout\" or \"Aborted\".")
      .property("LastSmtpStatus", &C::get_LastSmtpStatus)
      .doc("The status code of the server's last reply, such as 250; 0 before any.")
      .property("LastSmtpStatusMsg", &C::get_LastSmtpStatusMsg)
      .doc("The last line of the server's last reply.")
      .property("SmtpSessionLog", &C::get_SmtpSessionLog)
      .doc(
          "The conversation since the connection was made: each command on a line (credentials as "
          "\"{PasswordOrCredentials}\"), each reply as it came, and message data as its byte count.")
      .object("LastJsonData", &C::LastJsonData)
      .doc(
          "What the last method learned, as a JSON object: \"smtp.lastStatus\", \"smtp.lastResponse\" and, "
          "after a login, \"smtpAuth.method\", \"smtpAuth.statusCode\" and \"smtpAuth.success\".")
      .none("ClearSmtpSessionLog", &C::ClearSmtpSessionLog)
      .doc("Empties `SmtpSessionLog`.");
}

}  // namespace quorvan::js
