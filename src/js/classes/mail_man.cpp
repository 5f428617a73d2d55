/*
 * Exposes `ClsMailMan` to scripts as the class `MailMan`, one object that holds an SMTP session
 * for sending and a POP3 session for fetching and deleting. `defineMailMan` builds the
 * registration in stages on a single builder, which it lends to the shared connection helpers and
 * to `definePop3Members`. The two sessions have their own host, port and login, but share the
 * timeouts and the SSH tunnel. Kept sessions are reused between calls while their settings stay
 * the same, and separate connect and login methods let a script take those steps one by one. A
 * send leaves its outcome in `SmtpFailReason`, `LastSmtpStatus` and the recipient lists.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_string_array.h"
#include "basics/cls_string_builder.h"
#include "crypto/secure/cls_secure_string.h"
#include "docmodel/json/cls_json_object.h"
#include "js/classes/connection_members.h"
#include "js/frame/module.h"
#include "mail/smtppop/cls_mailman.h"
#include "mime/cls_email.h"
#include "mime/cls_email_bundle.h"
#include "net/connection/cls_socket.h"
#include "net/ssh/cls_ssh.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_ssh_key.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_xml_cert_vault.h"

namespace quorvan::js {

namespace {

// A template, because the builder's type is whatever the chain in `defineMailMan` yields, which
// that function holds as `auto`. The reference parameter makes the entries land on the caller's
// builder, and it cannot bind to a temporary, so the caller needs a named one. The alias `C` is
// repeated since the caller's is local to it. As `Builder` is a dependent type, a call with
// explicit template arguments added to this chain would need the `template` keyword. The unnamed
// namespace keeps the function to this source file, and it must stand before the function that
// calls it.
template <class Builder>
void definePop3Members(Builder& builder) {
  using C = ClsMailMan;
  // Deletion takes two steps in POP3: a message is first marked, and the server removes the marked
  // ones only at QUIT. `Pop3Reset` clears the marks and `Pop3EndSessionNoQuit` drops them with the
  // connection, whereas `Pop3EndSession` carries them out. With `ImmediateDelete` on, three calls
  // of `DeleteByUidl` end three sessions, while one `DeleteMultiple` with the same three UIDLs
  // ends one. `DeleteByMsgnum` never sends QUIT, so a script must end the session itself. In
  // entries without parameters, the `{}` holds the place of the names, so that `withAsync` stays
  // the fourth argument.
  builder.topic("POP3 server")
      .property("MailHost", &C::get_MailHost, &C::put_MailHost)
      .doc(
          "The POP3 server's host name or IP address, stored trimmed and lower-cased, without a leading "
          "\"http://\" or \"https://\"; empty by default.")
      .property("MailPort", &C::get_MailPort, &C::put_MailPort)
      .doc("The POP3 server's port; 110 by default. 0 or a value beyond 65535 is ignored.")
      .property("PopSsl", &C::get_PopSsl, &C::put_PopSsl)
      .doc("Whether to speak TLS from the first byte (implicit TLS, as on port 995); false by default.")
      .property("Pop3Stls", &C::get_Pop3Stls, &C::put_Pop3Stls)
      .doc(
          "Whether to send STLS after the greeting and go on over TLS; false by default. It turns true by "
          "itself when a server refuses a login in the clear because it requires SSL.")
      .property(exact("PopUsername"), &C::get_PopUsername, &C::put_PopUsername)
      .doc("The POP3 login name; empty by default.")
      .property(exact("PopPassword"), &C::get_PopPassword, &C::put_PopPassword)
      .doc("The POP3 password, stored without leading and trailing spaces and tabs; empty by default.")
      .property(noNul("PopPasswordBase64"), &C::get_PopPasswordBase64, &C::put_PopPasswordBase64)
      .doc("The POP3 password as Base64 of its UTF-8 bytes; setting it decodes it into `PopPassword`.")
      .property("UseApop", &C::get_UseApop, &C::put_UseApop)
      .doc(
          "Whether to log in with APOP when the greeting offers it, so that the password never crosses the "
          "wire; false by default.")
      .property("Pop3SPA", &C::get_Pop3SPA, &C::put_Pop3SPA)
      .doc("Whether to log in with AUTH NTLM; false by default.")
      .property(noNul("LogMailReceivedFilename"), &C::get_LogMailReceivedFilename,
                &C::put_LogMailReceivedFilename)
      .doc(
          "A local file to which every byte of the POP3 connection is appended, with marker lines where the "
          "direction changes; passwords and tokens are replaced by a note. Empty, the default, for none.")
      .topic("POP3 sessions")
      .status("Pop3BeginSession", &C::Pop3BeginSession, {}, withAsync)
      .doc("Connects and logs in, or finds the session already open. False when either failed.")
      .status("Pop3Connect", &C::Pop3Connect, {}, withAsync)
      .doc(
          "Connects, reads the greeting and does STLS when asked, without logging in. A session holding "
          "marked "
          "deletions ends with QUIT first; false, without connecting, where that QUIT fails.")
      .status("Pop3Authenticate", &C::Pop3Authenticate, {}, withAsync)
      .doc("Logs in on the connection that `Pop3Connect` made.")
      .status("Pop3EndSession", &C::Pop3EndSession, {}, withAsync)
      .doc(
          "Sends QUIT, which makes the server delete the messages marked for deletion, and closes the "
          "connection. True without a session; false when QUIT got no positive answer.")
      .test("Pop3EndSessionNoQuit", &C::Pop3EndSessionNoQuit, {}, withAsync)
      .doc("Closes the connection without QUIT, so that no marked message is deleted; always true.")
      .status("Pop3Noop", &C::Pop3Noop, {}, withAsync)
      .doc("Sends NOOP in the session, connecting first when needed.")
      .status("Pop3Reset", &C::Pop3Reset, {}, withAsync)
      .doc("Sends RSET, which unmarks every message marked for deletion in this session.")
      .text("Pop3SendRawCommand", &C::Pop3SendRawCommand, {"command", "charset"}, withAsync)
      .doc(
          "Sends one command line and returns the whole answer; CAPA, UIDL, LIST without an argument, RETR "
          "and TOP are read to their final \".\" line. Null when the answer is negative, and null before "
          "anything is sent when the charset cannot carry the command. An answer of more than 512 MiB is "
          "null too, with \"The POP3 multi-line response is larger than 512 MiB.\" in `LastErrorText`, and "
          "closes the connection. A RSET, DELE or QUIT that the server takes counts as `Pop3Reset`, a "
          "deletion by number or `Pop3EndSession` would: the session's marks stay as the server has them.\n"
          "@param command the command, without its line end\n"
          "@param charset the charset to send it in; empty for windows-1252")
      .status("VerifyPopConnection", &C::VerifyPopConnection, {}, withAsync)
      .doc("Whether a new connection gets through the greeting and any STLS; it ends any open session.")
      .status("VerifyPopLogin", &C::VerifyPopLogin, {}, withAsync)
      .doc("Whether a new connection gets through the login; the session then stays open.")
      .none("ClearPop3SessionLog", &C::ClearPop3SessionLog)
      .doc("Empties `Pop3SessionLog`.")
      .object("GetPop3SslServerCert", &C::GetPop3SslServerCert)
      .doc("The certificate of the POP3 server on the open TLS connection; null without one.")
      .property("Pop3SessionLog", &C::get_Pop3SessionLog)
      .doc(
          "The POP3 conversation since the connection was made: \"> \" before each command (\"PASS ****\" "
          "for the password) and \"< \" before each answer; message data is left out.")
      .property("Pop3SessionId", &C::get_Pop3SessionId)
      .doc("A number that grows with each login; 0 outside a session.")
      .property("IsPop3Connected", &C::get_IsPop3Connected)
      .doc("Whether the POP3 connection is open, as far as can be told without waiting.")
      .property("Pop3SslServerCertVerified", &C::get_Pop3SslServerCertVerified)
      .doc("Whether the server certificate of the POP3 TLS connection was verified; false without TLS.")
      .topic("Mailbox")
      .signedCount("CheckMail", &C::CheckMail, {}, withAsync)
      .doc(
          "The number of messages in the mailbox, from one STAT a session; -1 on failure, with "
          "`LastMethodSuccess` false.")
      .signedCount("GetMailboxCount", &C::GetMailboxCount, {}, withAsync)
      .doc("The same as `CheckMail`.")
      .attempt("GetMailboxSize", &C::GetMailboxSize, {}, withAsync)
      .doc("The size of the mailbox in bytes, from STAT; 0 on failure, with `LastMethodSuccess` false.")
      .text("GetMailboxInfoXml", &C::GetMailboxInfoXml, {}, withAsync)
      .doc(
          "A `mailbox` element with the `count` and `size` of the mailbox, holding an `email` element with "
          "`uidl` and `size` for each message. Null on failure.")
      .object("GetUidls", &C::GetUidls, {}, withAsync)
      .doc(
          "The UIDL of every message, in the server's order, each once (the array's `Unique` is on); null "
          "when "
          "the server does not give UIDLs or the listing fails.")
      .attempt("GetSizeByUidl", &C::GetSizeByUidl, {exact("uidl")}, withAsync)
      .doc(
          "The size in bytes of the message `uidl`; 0 when it is not in the mailbox or on failure, with "
          "`LastMethodSuccess` false.")
      .topic("Fetching")
      .property("MaxCount", &C::get_MaxCount, &C::put_MaxCount)
      .doc(
          "The most messages that `CopyMail`, `TransferMail` and `GetAllHeaders` take, the newest; 0 for "
          "all.")
      .property("SizeLimit", &C::get_SizeLimit, &C::put_SizeLimit)
      .doc("Messages larger than this many bytes are skipped by `CopyMail` and `TransferMail`; 0 for none.")
      .property(noNul("Filter"), &C::get_Filter, &C::put_Filter)
      .doc(
          "An expression over header fields and \"body\", such as `subject like \"*invoice*\"`; a fetched "
          "message that does not match is left out. Empty, the default, for all.")
      .property("AutoUnwrapSecurity", &C::get_AutoUnwrapSecurity, &C::put_AutoUnwrapSecurity)
      .doc("Whether fetched S/MIME messages are decrypted and verified as they load; true by default.")
      .object("FetchByMsgnum", &C::FetchByMsgnum, {"msgnum"}, withAsync)
      .doc("Message `msgnum` of the open session; null without a session or on failure.")
      .object("FetchEmail", &C::FetchEmail, {exact("uidl")}, withAsync)
      .doc("The message `uidl`; null when it is not in the mailbox.")
      .object("GetFullEmail", &C::GetFullEmail, {"email"}, withAsync)
      .doc("The whole message of the header-only `email`, found by its X-UIDL field.")
      .object("FetchMultiple", &C::FetchMultiple, {"uidlArray"}, withAsync)
      .doc(
          "The messages of the UIDLs in `uidlArray`, in that order. When one fails, what came before it is "
          "returned and `LastMethodSuccess` is false.")
      .object("CopyMail", &C::CopyMail, {}, withAsync)
      .doc(
          "Every message, or the newest `MaxCount`, that `SizeLimit` and `Filter` let through, left on the "
          "server; one this session has marked for deletion is passed over. When one fails, what came before "
          "it is returned and `LastMethodSuccess` is false; a message that fails while deletions are marked "
          "is not fetched again on a new connection, which would drop them.")
      .object("TransferMail", &C::TransferMail, {}, withAsync)
      .doc(
          "As `CopyMail`, and each message returned is marked for deletion; with `ImmediateDelete` the "
          "session then ends with QUIT, which deletes them. A failed message ends the loop: what came before "
          "it is returned, and `LastMethodSuccess` is false.")
      .object("GetAllHeaders", &C::GetAllHeaders, {"numBodyLines"}, withAsync)
      .doc(
          "The header and the first `numBodyLines` lines of the body of each message from the first, at "
          "most `MaxCount` of them.")
      .object("GetHeaders", &C::GetHeaders, {"numBodyLines", "fromIndex", "toIndex"}, withAsync)
      .doc(
          "As `GetAllHeaders`, for the messages `fromIndex` to `toIndex`, counted from 0 among those not "
          "marked for deletion in this session and kept inside the mailbox.")
      .object("FetchSingleHeader", &C::FetchSingleHeader, {"numBodyLines", "msgnum"}, withAsync)
      .doc("The header and the first `numBodyLines` lines of the body of message `msgnum`.")
      .object("FetchSingleHeaderByUidl", &C::FetchSingleHeaderByUidl, {"numBodyLines", exact("uidl")},
              withAsync)
      .doc("The header and the first `numBodyLines` lines of the body of message `uidl`.")
      .object("FetchMultipleHeaders", &C::FetchMultipleHeaders, {"uidlArray", "numBodyLines"}, withAsync)
      .doc("As `FetchSingleHeaderByUidl` for each UIDL of `uidlArray`.")
      .bytes("FetchMime", &C::FetchMime, {exact("uidl")}, withAsync)
      .doc("The MIME bytes of message `uidl` as the server keeps them; empty on failure.")
      .status("FetchMimeBd", &C::FetchMimeBd, {exact("uidl"), "mimeData"}, withAsync)
      .doc("Puts the MIME bytes of message `uidl` into `mimeData`.")
      .bytes("FetchMimeByMsgnum", &C::FetchMimeByMsgnum, {"msgnum"}, withAsync)
      .doc("The MIME bytes of message `msgnum` of the open session; empty on failure.")
      .object("FetchMultipleMime", &C::FetchMultipleMime, {"uidlArray"}, withAsync)
      .doc(
          "The MIME text of each message of `uidlArray`, as the bytes that came. When one fails, what came "
          "before it is returned and `LastMethodSuccess` is false. The array's `GetString` refuses a message "
          "that is not UTF-8 text, such as a Latin-1 one; `SaveNthToFile` writes its bytes.")
      .object("TransferMultipleMime", &C::TransferMultipleMime, {"uidlArray"}, withAsync)
      .doc(
          "As `FetchMultipleMime`, and each message returned is deleted as `TransferMail` does; when one "
          "fails, what came before it is returned and `LastMethodSuccess` is false.")
      .topic("Deleting")
      .property("ImmediateDelete", &C::get_ImmediateDelete, &C::put_ImmediateDelete)
      .doc(
          "Whether the deleting methods end the session with QUIT, which makes the server delete the marked "
          "messages; true by default. Otherwise they go at `Pop3EndSession`.")
      .status("DeleteByMsgnum", &C::DeleteByMsgnum, {"msgnum"}, withAsync)
      .doc(
          "Marks message `msgnum` of the open session for deletion; true when it is marked already in this "
          "session. Never sends QUIT.")
      .status("DeleteByUidl", &C::DeleteByUidl, {exact("uidl")}, withAsync)
      .doc("Marks the message `uidl` for deletion; true when it is marked already in this session.")
      .status("DeleteEmail", &C::DeleteEmail, {"email"}, withAsync)
      .doc(
          "Marks the message of `email` for deletion, found by its X-UIDL; true when it is gone already, or "
          "marked already in this session.")
      .status("DeleteBundle", &C::DeleteBundle, {"emailBundle"}, withAsync)
      .doc(
          "Marks the message of each e-mail of `emailBundle` for deletion, once however often it is listed; "
          "those no longer on the server, or marked already in this session, are skipped. False when the "
          "server gives no UIDLs.")
      .status("DeleteMultiple", &C::DeleteMultiple, {"uidlArray"}, withAsync)
      .doc("Marks the message of each UIDL of `uidlArray` for deletion, as `DeleteBundle` does.");
}

}  // namespace

// The registration kind follows from what a failed call leaves behind. `CheckMail` is a
// `signedCount`, whose -1 cannot be taken for an empty mailbox; `GetMailboxSize` is an `attempt`,
// whose 0 can be, so only `LastMethodSuccess` tells the two apart. An `object` result may be
// partial: when the seventh of ten messages fails in `CopyMail`, the script gets a bundle of six
// with `LastMethodSuccess` false, and a test for null alone would miss the loss. A new fetching
// method should say in its help text which of these it does.
void defineMailMan(Module& module) {
  using C = ClsMailMan;
  // The builder is a named variable so that the chain can be broken off and resumed, and so that
  // it can be passed to functions that take it by reference. `auto` keeps the type that the last
  // call of this line gives, which later becomes the `Builder` of `definePop3Members`. SMTP and
  // POP3 match replies to commands by their order alone, so two calls that interleaved on one
  // session would read each other's answers; `oneCommandAtATime` belongs to this class for that
  // reason and must stay if the chain is rearranged.
  auto builder = module.eventClass<C>("MailMan").talksToServer().oneCommandAtATime();
  // The entries before the first `topic` belong to the object as a whole, not to a protocol.
  // `AutoFix` can overrule what a script has set: `SmtpSsl` with port 25 goes without implicit
  // TLS, and port 143 becomes 25, so an unusual pair of port and TLS mode needs it off.
  // `ReadTimeout` also bounds a whole answer by its size: at 30 seconds, a reply of 640 KiB may
  // take 2 × 30 seconds and 10 × 30 more, one for each 64 KiB, which makes 360. The defaults
  // quoted in these texts are plain strings, so they must be changed together with those in
  // `ClsMailMan`.
  builder
      .doc(
          "Sends MIME messages by SMTP: in the clear, with STARTTLS, or over implicit TLS, logging in with "
          "LOGIN, PLAIN, CRAM-MD5 or XOAUTH2. The session stays open between sends while the server, port, "
          "TLS settings and credentials stay the same, and for at most 60 seconds of idleness. Fetches and "
          "deletes mail by POP3, in the clear, with STLS or over implicit TLS, on a session that stays open "
          "between calls while the server, port, TLS settings and credentials stay the same.")
      .logProperties()
      .heartbeatMs()
      .percentDoneScale()
      .abortCurrent()
      .uncommonOptions()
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
      .property(exact("HeloHostname"), &C::get_HeloHostname, &C::put_HeloHostname)
      .doc(
          "The name to give with EHLO or HELO; empty, the default, for \"localhost\". A line break in it "
          "fails the connection.")
      .property("ReadTimeout", &C::get_ReadTimeout, &C::put_ReadTimeout)
      .doc(
          "How long to wait for each reply or write, in seconds; 30 by default, 0 for no limit, with which "
          "the TLS handshake of a connection with `SmtpSsl` or `PopSsl` still ends within `ConnectTimeout`. "
          "Otherwise each read of that handshake waits as long as this says, so a server that accepts the "
          "connection and stays silent holds it for twice this (the TLS 1.3 try and the retry without it), "
          "whatever `ConnectTimeout` says. The greeting, STARTTLS or STLS and the handshake after it wait as "
          "long as this says. A whole SMTP reply or POP3 answer, a message included, takes at most twice "
          "this "
          "and once more for each 64 KiB of it (up to half again the size that LIST gave), so a server that "
          "trickles it fails the call.")
      .property("AutoSmtpRset", &C::get_AutoSmtpRset, &C::put_AutoSmtpRset)
      .doc("Whether to send RSET before a kept session is used again; false by default.");
  // The two timeouts follow one another and do not overlap. With `ConnectTimeout` 10,
  // `ReadTimeout` 30 and implicit TLS, a slow server that then stays silent can hold the call for
  // 10 seconds of TCP and 2 × 30 of handshake, 70 in all; with `ReadTimeout` 0, the handshake too
  // ends within the 10. `ConnectFailReason` is one value for both protocols, so a POP3 connect
  // replaces the reason of an earlier SMTP one, and a script should read it straight after the
  // call that failed. Codes from 100 point to TLS, lower ones other than 0 to the socket layer.
  builder.topic("Connection")
      .property("ConnectTimeout", &C::get_ConnectTimeout, &C::put_ConnectTimeout)
      .doc(
          "Seconds that the TCP connection to the SMTP or POP3 server may take; 30 by default. While "
          "`ReadTimeout` is 0, the TLS handshake of one with `SmtpSsl` or `PopSsl` ends within it too; "
          "otherwise `ReadTimeout` bounds the handshake.")
      .property("ClientIpAddress", &C::get_ClientIpAddress, &C::put_ClientIpAddress)
      .doc("The local address to connect from; empty, the default, for any.")
      .property("PreferIpv6", &C::get_PreferIpv6, &C::put_PreferIpv6)
      .doc("Prefer an IPv6 address of the server when it has both; false by default.")
      .property("ConnectFailReason", &C::get_ConnectFailReason)
      .doc(
          "Why the last SMTP or POP3 connect failed: 0 none, the socket layer's codes (2 DNS, 6 time-out, 7 "
          "refused...) and the TLS codes from 100.");
  // This call and the three after it take connection members from helpers instead of listing them
  // here, so a change to a helper reaches whatever class uses it. Their results are not used,
  // which means that the entries must reach the registration through `builder` itself. The call
  // comes while "Connection" is the current topic, so its entries fall under that heading unless
  // the helper opens one of its own. A script name that a helper registers must not be registered
  // again in the chains of this source file.
  addSocketBufferProperties(builder);
  // TLS settings matter to both sessions and to their reuse: a kept session serves the next call
  // only while they are unchanged, so a script that alters one between two sends gets a new
  // connection and a new login. They apply to implicit TLS (`SmtpSsl`, `PopSsl`) as well as to the
  // upgrade after the greeting (`StartTLS`, `Pop3Stls`).
  addTlsMembers(builder);
  // None of the entries listed in this source file sets a proxy for SMTP or for POP3 alone; the
  // proxy members come from this helper and the next, for the object as a whole.
  addSocksProperties(builder);
  // Last of the four helper calls. A helper may leave a topic of its own current, so the statement
  // that follows has to open its topic before it adds an entry.
  addHttpProxyProperties(builder);
  // Sends come in two families: the raw ones take the envelope from their arguments, the others
  // from the `Email`. If the server refuses one of three recipients, the send still succeeds, with
  // that one in `GetBadEmailAddrs` and two in `GetSentToEmailAddrs`; with `AllOrNone` nothing goes
  // out. For a list of 250 addresses, `SendEmail` makes 250 messages with `SendIndividual` on, and
  // batches of at most 100, hence at least three, with it off. `SendMimeToList` goes on after a
  // failed batch, while `SendBundle` stops at the first failure, so a false result from either can
  // follow messages already delivered.
  builder.topic("Logging in")
      .property(exact("SmtpUsername"), &C::get_SmtpUsername, &C::put_SmtpUsername)
      .doc("The login name; empty, the default, sends without logging in.")
      .property(exact("SmtpPassword"), &C::get_SmtpPassword, &C::put_SmtpPassword)
      .doc("The password for LOGIN, PLAIN or CRAM-MD5; empty by default.")
      .property(exact("OAuth2AccessToken"), &C::get_OAuth2AccessToken, &C::put_OAuth2AccessToken)
      .doc(
          "An OAuth 2.0 access token; when it and `SmtpUsername` are set and the server offers XOAUTH2 or "
          "LOGIN, the login is XOAUTH2. Empty by default.")
      .property(exact("SmtpLoginDomain"), &C::get_SmtpLoginDomain, &C::put_SmtpLoginDomain)
      .doc("The Windows domain of an NTLM login; empty by default.")
      .property("SmtpAuthMethod", &C::get_SmtpAuthMethod, &C::put_SmtpAuthMethod)
      .doc(
          "The login mechanism to use: \"LOGIN\", \"PLAIN\", \"CRAM-MD5\", \"NTLM\", \"MSN\" or "
          "\"XOAUTH2\", or \"NONE\" not to log in; empty, the default, picks one from those the server "
          "offers. MSN, and NTLM as the current Windows logon (no login name), are not available here and "
          "fall back to LOGIN.")
      .status("SetPassword", &C::SetPassword, {"protocol", "password"})
      .doc(
          "Sets `PopPassword` from the `SecureString` `password` when `protocol` contains \"pop\" in any "
          "case, and otherwise `SmtpPassword`. Always true.\n"
          "@param protocol \"pop3\" or \"smtp\"\n"
          "@param password the password")
      .topic("Sending")
      .property("SmtpPipelining", &C::get_SmtpPipelining, &C::put_SmtpPipelining)
      .doc(
          "Whether to send MAIL FROM and every RCPT TO in one write when the server offers PIPELINING; true "
          "by default. DATA always waits for their replies.")
      .property("AllOrNone", &C::get_AllOrNone, &C::put_AllOrNone)
      .doc("Whether to send nothing when the server refuses any recipient; false by default.")
      .property(exact("DsnNotify"), &C::get_DsnNotify, &C::put_DsnNotify)
      .doc(
          "The NOTIFY value of each RCPT TO when the server offers DSN: NEVER, or a comma list of SUCCESS, "
          "FAILURE and DELAY, such as \"SUCCESS,FAILURE\"; empty by default. Any other value fails each "
          "send before it connects, with `SmtpFailReason` \"InvalidSetting\".")
      .property(exact("DsnEnvid"), &C::get_DsnEnvid, &C::put_DsnEnvid)
      .doc("The ENVID value of MAIL FROM when the server offers DSN, sent as xtext; empty by default.")
      .property(exact("DsnRet"), &C::get_DsnRet, &C::put_DsnRet)
      .doc(
          "The RET value of MAIL FROM, \"FULL\" or \"HDRS\", when the server offers DSN; empty by default. "
          "Any other value fails each send before it connects, with `SmtpFailReason` \"InvalidSetting\".")
      .property(noNul("LogMailSentFilename"), &C::get_LogMailSentFilename, &C::put_LogMailSentFilename)
      .doc(
          "A local file to which each message is appended as it went out, dot-stuffed, between the lines "
          "\"--BEGIN SENT QUORVAN EMAIL--\" and \"--END SENT QUORVAN EMAIL--\"; empty, the default, for "
          "none. A "
          "file that cannot be written is skipped.")
      .status("SendMime", &C::SendMime, {exact("fromAddr"), exact("recipients"), content("mimeSource")},
              withAsync)
      .doc(
          "Sends the MIME text `mimeSource` from `fromAddr` to each address of `recipients`, a "
          "comma-separated address list. `fromAddr` is read as `Email.From` reads a sender: its address, "
          "and the null reverse path for a name alone, encoded words or a word without '@'; a text that "
          "is no single mailbox (two addresses, a list, a group, or what `Email.From` refuses: "
          "`N <N a@example.test>`, `N a@example.test`, `Ann <a@example.test> x`) fails the call before it "
          "connects, with "
          "`SmtpFailReason` \"InvalidSetting\". Every raw send reads its sender so. So does a `recipients` "
          "that `Email.AddTo` refuses for a quote or a comment left open, or a backslash or a ')' outside "
          "them (`\"evil@evil.test`, `(Ann) \"evil@evil.test`), on every raw send and line of a "
          "distribution list. True when the server "
          "took the "
          "message; `SmtpFailReason` says why not. A refused recipient is listed by `GetBadEmailAddrs`, and "
          "does not fail the send unless `AllOrNone` is on or every recipient was refused. A reply of 421, "
          "or a connection found dropped before DATA, leads to one new connection and one more try. A "
          "server that offers 8BITMIME is given the MIME as it is, under `BODY=8BITMIME` where it holds a "
          "byte above 0x7F; one that does not is never sent such a byte or a NUL: MIME that holds one goes "
          "as `Email.GetMime` writes it (8-bit text quoted-printable or base64, data base64, attached "
          "messages so written, 8-bit header fields in encoded words), and MIME that cannot be read or "
          "written so fails the call before MAIL FROM, with `SmtpFailReason` \"DataFailure\". The text goes "
          "in UTF-8, but for the body of each part whose label names another charset, which goes in that "
          "charset, as `RenderToMime` read it (a label read as the MIME loader reads it, RFC 2231 forms "
          "and lines ended by LF alone too); a part in UTF-16 or UTF-32 goes in base64, ASCII text "
          "included, with CR LF line ends and a byte-order mark under a label that names no byte order. "
          "The addresses are read before the text: with no recipient, or none that is an address, the "
          "call fails before it connects, with `SmtpFailReason` \"NoRecipients\", whatever the text holds. "
          "Where a body then holds text that its charset lacks, the call fails before it connects, with "
          "`SmtpFailReason` \"InvalidSetting\" and a log line naming the charset.")
      .status("SendMimeBytes", &C::SendMimeBytes, {exact("fromAddr"), exact("recipients"), "mimeSource"},
              withAsync)
      .doc(
          "Sends the MIME bytes `mimeSource` as they are, 8-bit ones only to a server that offers 8BITMIME; "
          "otherwise as `SendMime`. Bytes that still hold a NUL, which DATA cannot carry, fail the call "
          "before MAIL FROM, with `SmtpFailReason` \"DataFailure\"; so do the signed bytes of a "
          "multipart/signed that hold a bare CR or LF among lines ended by CR LF, which DATA would change, "
          "a message under a DKIM or DomainKey signature in its own header or an attached one that holds a "
          "bare CR so, and either that holds a line longer than the 998 bytes DATA carries, at any depth. "
          "A preamble or epilogue outside those that holds a NUL, a line longer than 998 bytes or a CR "
          "alone, which no reader shows, is left out of what DATA carries, with a log line, and the rest "
          "goes as it is.")
      .status("QuickSend", &C::QuickSend,
              {exact("fromAddr"), exact("toAddr"), noNul("subject"), content("textBody"), "smtpServer"},
              withAsync)
      .doc(
          "Sends a plain-text e-mail with the subject `subject` and the body `textBody` from `fromAddr` to "
          "the comma-separated addresses `toAddr`, through the SMTP server `smtpServer`, which serves this "
          "call only; the other settings are the properties. True when the server took it. A `subject` "
          "that holds a CR or LF before its end fails the call before it connects, with `SmtpFailReason` "
          "\"InvalidSetting\"; a line end after it is left off.")
      .object("GetBadEmailAddrs", &C::GetBadEmailAddrs)
      .doc("The recipients that the server refused in the last send, in order.")
      .object("GetSentToEmailAddrs", &C::GetSentToEmailAddrs)
      .doc("The recipients that the server accepted in the last send, in order.")
      .none("ClearBadEmailAddresses", &C::ClearBadEmailAddresses)
      .doc("Empties the list of refused recipients.")
      .status("SendMimeBd", &C::SendMimeBd, {exact("fromAddr"), exact("recipients"), "mimeData"}, withAsync)
      .doc(
          "Sends the MIME bytes of `mimeData` as they are, 8-bit ones only to a server that offers "
          "8BITMIME; otherwise as `SendMime`.")
      .status("SendMimeToList", &C::SendMimeToList,
              {exact("fromAddr"), "distListFilename", content("mimeSource")}, withAsync)
      .doc(
          "Sends the MIME text `mimeSource`, written as `SendMime` writes it, to every address of the local "
          "file "
          "`distListFilename`, "
          "each line read as a list of addresses, as `FileDistList` reads it, in messages of at most 100 "
          "recipients; `fromAddr` is read as `SendMime` reads it. A line that names no address (a name "
          "alone, `N <>`, encoded words) fails the call before it connects; so does a file that names no one "
          "(empty, or blank lines only), with `SmtpFailReason` \"NoRecipients\". Every message is tried; "
          "false "
          "when any failed for another reason than that all its recipients were refused.")
      .topic("Sending e-mails")
      .property("AutoGenMessageId", &C::get_AutoGenMessageId, &C::put_AutoGenMessageId)
      .doc(
          "Whether each e-mail sent or rendered gets a new Message-ID, which its `Email` keeps once the "
          "message is written (to the server once the whole message went, its final dot included, to a queue "
          "file, or as the render's result): a call refused, aborted or failed before that, in the middle of "
          "DATA too, leaves the `Email` as it was. After the final dot, a refusal or a connection lost while "
          "the reply is awaited fails the call, but the server may still have delivered the message, so the "
          "`Email` keeps the one that went. A Message-ID that a "
          "DKIM or DomainKey signature in the header covers is kept as signed, and a new one goes only "
          "where no signature covers it (above a DomainKey signature without h=). True by default.")
      .property("SendBufferSize", &C::get_SendBufferSize, &C::put_SendBufferSize)
      .doc(
          "How many bytes of message data go to the connection in one write: 300 to 3,000,000, 32,767 by "
          "default; a value below 1 stands for 65,535.")
      .property("SendIndividual", &C::get_SendIndividual, &C::put_SendIndividual)
      .doc(
          "Whether an e-mail to a distribution list goes to each address as its own message with one To; "
          "otherwise as messages of at most 100 Bcc recipients. True by default.")
      .property("OpaqueSigning", &C::get_OpaqueSigning, &C::put_OpaqueSigning)
      .doc(
          "Whether a signed e-mail is one opaque signed-data part instead of multipart/signed; false by "
          "default.")
      .property("EmbedCertChain", &C::get_EmbedCertChain, &C::put_EmbedCertChain)
      .doc("Whether a signature carries the signer's certificate chain; true by default.")
      .property("IncludeRootCert", &C::get_IncludeRootCert, &C::put_IncludeRootCert)
      .doc("Whether that chain includes its root certificate; true by default.")
      .property(kept("P7sSigAttachFilename"), &C::get_P7sSigAttachFilename, &C::put_P7sSigAttachFilename)
      .doc(
          "The file name of a detached signature part; \"smime.p7s\" by default. One that holds a CR, LF or "
          "NUL anywhere fails each render or send of a message that it names a part of.")
      .property(kept("P7mSigAttachFilename"), &C::get_P7mSigAttachFilename, &C::put_P7mSigAttachFilename)
      .doc(
          "The file name of an opaque signed-data part; \"smime.p7m\" by default, refused as "
          "`P7sSigAttachFilename` is.")
      .property(kept("P7mEncryptAttachFilename"), &C::get_P7mEncryptAttachFilename,
                &C::put_P7mEncryptAttachFilename)
      .doc(
          "The file name of an enveloped-data part; \"smime.p7m\" by default, refused as "
          "`P7sSigAttachFilename` is.")
      .status("SendEmail", &C::SendEmail, {"email"}, withAsync)
      .doc(
          "Sends `email` to its To, Cc and Bcc recipients, each once; Bcc recipients appear nowhere in the "
          "message. The e-mail's replace patterns are applied to the copy that is sent, envelope included, "
          "and each text part takes the charset and transfer encoding of its merged text; an address that "
          "holds a CR, LF or NUL after the merge, in the envelope or the From, Sender or Reply-To field, "
          "an address of the envelope, From, To, Cc, Bcc or Reply-To that the merge makes anything but one "
          "address, and a header field that holds a NUL fail the call before it connects, with "
          "`SmtpFailReason` \"InvalidSetting\"; so does an address whose local part is beyond ASCII, "
          "after EHLO, where the server does not offer SMTPUTF8 (where it does, MAIL FROM asks for it). It "
          "is signed or encrypted when the e-mail asks for it. With `FileDistList` set, it goes "
          "to every address of that file instead, and the e-mail is left with the recipients of the last "
          "message; where a DKIM or DomainKey signature in its header covers the To or Cc that the list "
          "changes, nothing is sent and the call fails before it connects with \"DataFailure\", the e-mail "
          "left as it was. A server that does not offer 8BITMIME is sent it as `GetMime` writes it, in 7-bit "
          "transfer encodings, its data base64; a message that still holds an 8-bit byte so written fails "
          "before MAIL FROM, with `SmtpFailReason` \"DataFailure\". So does one that holds a NUL as it "
          "would be sent, which DATA cannot carry (a body in the binary transfer encoding, or an attached "
          "message's body); the log gives its offset and the Content-Type of the part that holds it. A part "
          "kept signed that stands as loaded goes in the bytes that were signed, and so does an attached "
          "message signed inside or under a DKIM or DomainKey signature; where they hold a NUL, a bare CR or "
          "LF (a bare CR under DKIM, which reads a bare LF as CR LF) or a line longer than the 998 bytes "
          "DATA carries, the call fails the same way, nothing sent, to any server. A DKIM or DomainKey "
          "signature in the e-mail's own header covers every byte of its body: an e-mail loaded so goes "
          "with its body as it came (preamble, epilogue, part headers and each body in the lines of its "
          "encoding as they came) while nothing that its writing shows has changed, and a NUL, a bare CR, "
          "a bare LF in a part of data or of UTF-16 or UTF-32 text in no transfer encoding, or a line "
          "longer than 998 bytes anywhere in that body fails the call the same way; changed since, "
          "a body that the e-mail writes as it is (in neither base64 nor quoted-printable) and holds one "
          "of them fails it, and a part added since holds none. Without a DKIM-Signature or "
          "DomainKey-Signature field (removed after the load) it goes as the same message loaded unsigned. "
          "Outside such a signature, a preamble kept from a load that holds a NUL, a line longer than 998 "
          "bytes or a CR alone, which no reader shows, is left out of what is sent, with a log line, in an "
          "attached message at any depth too; the byte writers (`Email.GetMimeBinary`, `SaveEml`) keep it. "
          "A 7-bit or 8-bit body (the encoding read as its token, comments and case aside) of an attached "
          "message at any depth that holds a line longer than 998 bytes goes quoted-printable, as the "
          "e-mail's own parts do; a binary one, at any depth, goes in base64, or quoted-printable where it "
          "is text. A line of a delivery status (message/delivery-status) or of an attached message's "
          "header field longer than 998 bytes goes folded before its blanks, which readers unfold to the "
          "same text. A header field or delivery status at any depth whose line no fold brings within 998 "
          "bytes (a Received, an address or an attached message's field holding a word that long; other "
          "text goes in encoded words) fails the call before it connects, with `SmtpFailReason` "
          "\"DataFailure\" and a log line that names the field.")
      .status("SendBundle", &C::SendBundle, {"bundle"}, withAsync)
      .doc(
          "Sends each e-mail of `bundle` in order, as `SendEmail`, replace patterns included, one with "
          "`FileDistList` to every address of that file; the first failure stops it. An e-mail whose "
          "address or list line `SendEmail` would refuse fails the bundle before it connects.")
      .text("RenderToMime", &C::RenderToMime, {"email"})
      .doc(
          "The MIME text that `SendEmail` would send for `email`, read in the charsets that its text went "
          "out in: each part's body in the charset that the part names, at any depth and wherever it lies "
          "(text under no charset or a name that is not known in the message's charset, or the UTF-8 that "
          "such text is written in; in an attached message, in UTF-8 where its bytes are all UTF-8 and "
          "windows-1252 otherwise, whatever the parts beside it are written in), and every header, an "
          "attached message's among them, that holds UTF-8 "
          "beyond ASCII (an international address, which no encoded word carries) as UTF-8; null on failure, "
          "for an e-mail whose addresses, header fields or bytes `SendEmail` would refuse (its recipients "
          "are not looked at: one without any, or with a `FileDistList`, renders all the same), and where "
          "the bytes of a part are not all text in its charset, which `LastErrorText` then names "
          "(`RenderToMimeBytes` gives them), as for a body "
          "kept as it came under a signature where `Email.GetMime` is null. A received "
          "header byte that its charset lacks (81 in windows-1252) reads as U+FFFD, as `GetMime` shows it, "
          "in an attached message's header and its parts' too, at any depth: there each line that is not "
          "UTF-8 reads in the charset of its part's label, or in windows-1252 under none, as the top "
          "header does. A charset named on a multipart itself labels none of its parts: one that names "
          "UTF-16 or UTF-32, in which no header or delimiter line can be read, stays in the text as written "
          "and reads nothing, the message's own text then read as UTF-8 where it is, else as unlabelled "
          "text.")
      .bytes("RenderToMimeBytes", &C::RenderToMimeBytes, {"email"})
      .doc(
          "The MIME bytes that `SendEmail` would send for `email` to a server that offers 8BITMIME: a binary "
          "body holding a NUL or a line longer than 998 bytes in base64 and a preamble that DATA cannot "
          "carry left out, as the send writes them. To a server without 8BITMIME the send writes 8-bit parts "
          "in 7-bit transfer encodings and "
          "8-bit header fields in encoded words, or refuses a message whose signature covers 8-bit bytes; "
          "SMTPUTF8 decides only whether it goes. Empty, with `SmtpFailReason` "
          "\"DataFailure\", for a message signed in its own header, or carrying one at any depth, and for "
          "a part kept signed (multipart/signed) in it or in a message it carries, that `SendEmail` refuses "
          "for bytes that the signature covers (a NUL, a bare CR, a line longer than 998 bytes, wherever it "
          "lies in the message), and for a header field or delivery status line that no fold brings within "
          "998 bytes.")
      .status("RenderToMimeBd", &C::RenderToMimeBd, {"email", "renderedMime"})
      .doc(
          "Appends the MIME bytes that `SendEmail` would send for `email` to `renderedMime`; false, "
          "appending nothing, where `RenderToMimeBytes` is empty.")
      .status("RenderToMimeSb", &C::RenderToMimeSb, {"email", "renderedMime"})
      .doc("Appends the MIME text that `SendEmail` would send for `email` to `renderedMime`.")
      .status("VerifyRecips", &C::VerifyRecips, {"email", "badAddrs"}, withAsync)
      .doc(
          "Sends the envelope of `email` without its message, then RSET; the refused recipients go to "
          "`badAddrs`. With `FileDistList` set, the recipients are the addresses of that file, as "
          "`SendEmail` sends to them, and a line that it refuses fails the call before it connects. False "
          "when the sender was refused or no connection was made; an e-mail without recipients fails before "
          "it connects, with `SmtpFailReason` \"NoRecipients\", as `SendEmail` does.")
      .topic("Session")
      .status("OpenSmtpConnection", &C::OpenSmtpConnection, {}, withAsync)
      .doc(
          "Connects and logs in, or finds the kept session still usable. False when the connection, the "
          "greeting, EHLO, STARTTLS or the login failed; the connection is then closed.")
      .status("SmtpConnect", &C::SmtpConnect, {}, withAsync)
      .doc("Connects, says EHLO and does STARTTLS as the settings ask, without logging in.")
      .status("SmtpAuthenticate", &C::SmtpAuthenticate, {}, withAsync)
      .doc("Logs in on the connection, connecting first when there is none.")
      .status("SmtpNoop", &C::SmtpNoop, {}, withAsync)
      .doc("Sends NOOP on the session, opening it first when needed; false unless the reply is 2xx.")
      .status("SmtpReset", &C::SmtpReset, {}, withAsync)
      .doc("Sends RSET on the session, opening it first when needed.")
      .text("SmtpSendRawCommand", &C::SmtpSendRawCommand, {exact("command"), "charset", "bEncodeBase64"},
            withAsync)
      .doc(
          "Sends one command line on the session and returns the whole reply, whatever its status; null "
          "when none came, and null before connecting when the charset cannot carry the command or it holds "
          "CR, LF or NUL anywhere, at either end too, with Base64 or without.\n"
          "@param command the command, without its line end (one given with it fails)\n"
          "@param charset the charset to send it in; empty for windows-1252\n"
          "@param bEncodeBase64 whether to send the bytes as Base64")
      .test("IsSmtpDsnCapable", &C::IsSmtpDsnCapable, {}, withAsync)
      .doc(
          "Whether the server lists DSN in its EHLO reply; it connects, without logging in, when needed. "
          "False with `LastMethodSuccess` false when it cannot connect.")
      .object("GetSmtpSslServerCert", &C::GetSmtpSslServerCert)
      .doc("The certificate of the SMTP server on the kept TLS session; null without one.")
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
          "\"StartTlsFailed\", \"ConnectionLost\", \"Timeout\", \"Aborted\", \"RenderFailed\" (the e-mail "
          "could "
          "not be prepared for sending, as for S/MIME without a certificate), \"InternalFailure\" (an "
          "e-mail argument that is no valid object) or \"InvalidSetting\" (a setting holds CR, LF or NUL, "
          "and nothing was sent). The renders set it too, as the sends do.")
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
  // Called after the SMTP topics, so the POP3 ones follow them, and it leaves "Deleting" as the
  // current topic. Its methods name messages in three ways that must not be mixed. A UIDL lasts
  // beyond the session, while a message number, which POP3 counts from 1, holds only for the
  // session that gave it. `GetHeaders` takes positions from 0 among the unmarked messages:
  // position 0 is message 1 at first, but message 2 once message 1 has been marked for deletion.
  definePop3Members(builder);
  // The keys added here must be in place before a message is fetched or loaded, because decryption
  // happens while the message loads. The methods add to what the object already holds, so several
  // calls can serve mail encrypted to several certificates. `SetDecryptCert` needs a certificate
  // that already has its private key; `SetDecryptCert2` takes the two apart and refuses a pair
  // that does not match. `UseCertVault` takes the vault's content as it stands at the call, so a
  // certificate put into the vault later needs another call.
  builder.topic("Keys for S/MIME")
      .status("AddPfxSourceData", &C::AddPfxSourceData, {"pfxBytes", "pfxPassword"})
      .doc(
          "Adds the certificates and keys of PKCS #12 data, with which fetched messages are decrypted and "
          "sent "
          "ones signed; false for wrong data or a wrong password.")
      .status("AddPfxSourceFile", &C::AddPfxSourceFile, {"pfxFilePath", "pfxPassword"})
      .doc("Adds the certificates and keys of a PKCS #12 file, as `AddPfxSourceData`.")
      .status("SetDecryptCert", &C::SetDecryptCert, {"cert"})
      .doc("Adds a certificate that has its private key, for decrypting fetched messages.")
      .status("SetDecryptCert2", &C::SetDecryptCert2, {"cert", "key"})
      .doc(
          "Gives `cert` the private key `key` and adds both, for decrypting fetched messages; false when "
          "the key is no private key or does not belong to the certificate.")
      .status("UseCertVault", &C::UseCertVault, {"vault"})
      .doc(
          "Adds the certificates and keys that the `XmlCertVault` `vault` holds now; false for an empty "
          "vault.");
  // These loaders work on local data but obey settings shared with fetching. `Filter` also thins
  // out what `LoadMbx`, `LoadXmlFile` and `LoadXmlString` return, so an expression left over from
  // a POP3 fetch can empty a bundle. `AutoUnwrapSecurity` governs `LoadEml`, whereas `LoadMime`
  // unwraps whatever it says. In `LoadMbx`, a test for null is not enough: a file that does not
  // exist gives an empty bundle, and five messages of which one cannot be made into an `Email`
  // give four, with `LastMethodSuccess` false. With exchangers of preference 20 and 10, `MxLookup`
  // gives the one of 10.
  builder.topic("Loading e-mails")
      .property("ResetDateOnLoad", &C::get_ResetDateOnLoad, &C::put_ResetDateOnLoad)
      .doc(
          "Whether `LoadMime`, `LoadMbx`, `LoadXmlFile` and `LoadXmlString` give each e-mail the current "
          "date and time; false by default.")
      .object("LoadEml", &C::LoadEml, {"emlPath"})
      .doc(
          "The e-mail of an EML file, decrypted and verified as `AutoUnwrapSecurity` says, with the keys of "
          "this object; UTF-16 with a byte-order mark is read too. Null when it cannot be read or parsed.")
      .object("LoadMime", &C::LoadMime, {content("mimeText")})
      .doc(
          "The e-mail of the MIME text `mimeText`, each part's text read as the text given whatever charset "
          "its label names, always decrypted and verified; null when it does not parse.")
      .object("LoadMbx", &C::LoadMbx, {"mbxPath"})
      .doc(
          "The e-mails of an mbox file, each introduced by a line that begins with \"From \" after a LF or "
          "CR LF (a lone CR is a byte of the body), which is not part of it, nor is the blank line before "
          "that line and at the end of the file; those that "
          "`Filter` "
          "rejects are left out. Each keeps the transfer encodings it came "
          "in, and its NUL bytes. A file that does not exist gives an empty bundle; null when it cannot be "
          "read. A message "
          "that cannot be made into an `Email` (one nested too deep, say) is left out: the bundle holds "
          "the others, and `LastMethodSuccess` is false, with the message's position in `LastErrorText`.")
      .object("LoadXmlEmail", &C::LoadXmlEmail, {"xmlPath"})
      .doc(
          "The e-mail of a file that `Email.SaveXml` wrote, read as `Email.LoadXml` reads it; null on "
          "failure, for a document that holds other than one e-mail too.")
      .object("LoadXmlEmailString", &C::LoadXmlEmailString, {noNul("xmlText")})
      .doc(
          "The e-mail of XML text that `Email.GetXml` gave, read as `Email.LoadXmlString` reads it; null "
          "on failure, for a document that holds other than one e-mail too.")
      .object("LoadXmlFile", &C::LoadXmlFile, {"xmlPath"})
      .doc(
          "The e-mails of a file that `EmailBundle.SaveXml` wrote, passed through `Filter`; null on failure, "
          "where `EmailBundle.LoadXml` fails (an e-mail refused, text or an element beside them). "
          "A signed or encrypted S/MIME "
          "layer at the top of an e-mail is unwrapped, as `EmailBundle.LoadXml` says.")
      .object("LoadXmlString", &C::LoadXmlString, {noNul("xmlText")})
      .doc(
          "The e-mails of XML text that `EmailBundle.GetXml` gave, passed through `Filter`; null on failure, "
          "where `EmailBundle.LoadXmlString` fails. "
          "A signed or encrypted S/MIME "
          "layer at the top of an e-mail is unwrapped, as `EmailBundle.LoadXml` says.")
      .topic("Mail exchangers")
      .text("MxLookup", &C::MxLookup, {"emailAddress"})
      .doc(
          "The mail exchanger of lowest preference value for the domain of `emailAddress`, or for "
          "`emailAddress` itself when it has no \"@\"; null when the domain has none or the lookup failed.")
      .object("MxLookupAll", &C::MxLookupAll, {"emailAddress"})
      .doc(
          "Every mail exchanger of that domain, lowest preference value first; null when the domain has "
          "none or the lookup failed.");
  // The order matters: `SshOpenTunnel`, then one of the two logins, then the first SMTP or POP3
  // call. `UseSsh` and `UseSshTunnel` instead borrow a connection that another object has set up.
  // Changing the route also settles pending deletions: with three messages marked in the open
  // session, each of these route changes sends QUIT first, and the server then deletes the three.
  // A script that wants to keep them must call `Pop3Reset` or `Pop3EndSessionNoQuit` beforehand.
  // The result false can therefore come from that QUIT and not from SSH.
  builder.topic("SSH tunnel")
      .status("SshOpenTunnel", &C::SshOpenTunnel, {"sshHostname", "sshPort"}, withAsync)
      .doc(
          "Connects to an SSH server, through which the SMTP and POP3 connections then run; log in to it "
          "with `SshAuthenticatePw` or `SshAuthenticatePk` before the first of them. Any open session is "
          "closed, a POP3 session holding marked deletions with QUIT first; false where that QUIT fails.")
      .status("SshAuthenticatePw", &C::SshAuthenticatePw, {exact("sshLogin"), exact("sshPassword")},
              withAsync)
      .doc("Logs in to the SSH server of `SshOpenTunnel` with a password.")
      .status("SshAuthenticatePk", &C::SshAuthenticatePk, {exact("sshLogin"), "privateKey"}, withAsync)
      .doc("Logs in to the SSH server of `SshOpenTunnel` with a key.")
      .status("SshCloseTunnel", &C::SshCloseTunnel, {}, withAsync)
      .doc(
          "Closes the sessions and the tunnel; later connections go direct. A POP3 session holding marked "
          "deletions ends with QUIT first; true unless that QUIT fails.")
      .status("UseSsh", &C::UseSsh, {"ssh"})
      .doc(
          "Runs the SMTP and POP3 connections through the SSH connection of `ssh`, which must be logged in. "
          "A POP3 session holding marked deletions ends with QUIT first; false where that QUIT fails.")
      .status("UseSshTunnel", &C::UseSshTunnel, {"tunnel"})
      .doc(
          "Runs the SMTP and POP3 connections through the SSH tunnel of the `Socket` `tunnel`. A POP3 "
          "session "
          "holding marked deletions ends with QUIT first; false where that QUIT fails.");
}

}  // namespace quorvan::js
