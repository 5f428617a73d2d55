/*
 * Publishes a stateful IMAP client to JavaScript as the class `Imap`. defineImap sets the
 * class-wide options, then passes one builder by reference through six functions, which add
 * properties and methods under topic headings, together with their documentation. The members
 * share one session, so script has an order to keep: settings and any tunnel, `Connect`, `Login`,
 * `SelectMailbox` or `ExamineMailbox`, then fetches, searches, flag changes or IDLE. What a
 * command learns from the server stays readable in properties until a later call changes it.
 * Failures come back as false, null or empty bytes, and a bundle cut short comes with
 * `LastMethodSuccess` false.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_string_array.h"
#include "basics/cls_string_builder.h"
#include "crypto/secure/cls_secure_string.h"
#include "docmodel/json/cls_json_object.h"
#include "js/classes/connection_members.h"
#include "mail/imap/cls_imap.h"
#include "mail/imap/cls_mailboxes.h"
#include "mail/imap/cls_message_set.h"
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

using C = ClsImap;
using Builder = ClassBuilder<C>;

// Adds the settings that `Connect` works from, the calls that open and close the connection, and
// the SSH members. `Connect` drops the old connection, login and selection before it tries the new
// one, so a failed attempt still ends the earlier session. Through a tunnel the order is
// `SshOpenTunnel`, `SshAuthenticatePw` or `SshAuthenticatePk`, then `Connect` and `Login`;
// `UseSsh` and `UseSshTunnel` borrow a connection that another object has opened, and so replace
// the first two steps. The methods that exchange data with a server carry withAsync; `UseSsh`,
// `UseSshTunnel` and the state queries do not.
void addConnecting(Builder& imap) {
  // The two timeouts overlap in the TLS handshake of a connection with `Ssl`. With the defaults,
  // 30 for `ConnectTimeout` and 60 for `ReadTimeout`, a server that accepts the TCP connection and
  // then says nothing holds `Connect` for two tries of 60 seconds, 120 in all; with `ReadTimeout`
  // 0 the handshake ends within the 30. An answer of 128 KiB in three lines may take (2 + 2 + 3) x
  // 60 = 420 seconds. `AutoFix` acts on the ports 993 and 143: on 993 it overrides `StartTls`, and
  // TLS from the first byte on port 143 needs it off.
  imap.topic("Connecting")
      .property("Port", &C::get_Port, &C::put_Port)
      .doc("The server's port; 143 by default. Setting 0 is ignored.")
      .property("Ssl", &C::get_Ssl, &C::put_Ssl)
      .doc("Connect with TLS from the first byte (port 993); false by default.")
      .property("StartTls", &C::get_StartTls, &C::put_StartTls)
      .doc(
          "Run STARTTLS after the greeting; false by default. A refusal, bytes sent ahead of the handshake, "
          "or a PREAUTH greeting (without `Ssl`) fail `Connect` and close the connection.")
      .property("AutoFix", &C::get_AutoFix, &C::put_AutoFix)
      .doc(
          "When true, the default, port 993 turns `Ssl` on and `StartTls` off, and port 143 turns `Ssl` off.")
      .property("ConnectTimeout", &C::get_ConnectTimeout, &C::put_ConnectTimeout)
      .doc(
          "Seconds that the TCP connection may take; 30 by default. While `ReadTimeout` is 0, the TLS "
          "handshake of a connection with `Ssl` ends within it too; otherwise `ReadTimeout` bounds the "
          "handshake.")
      .property("ReadTimeout", &C::get_ReadTimeout, &C::put_ReadTimeout)
      .doc(
          "The longest wait for each read and send, in seconds; 60 by default, 0 for no practical limit. "
          "Each read of the TLS handshake of a connection with `Ssl` waits as long, so a server that accepts "
          "the connection and stays silent holds `Connect` for twice this (the TLS 1.3 try and the retry "
          "without it), whatever `ConnectTimeout` says. The greeting, STARTTLS and the handshake after it "
          "wait as long as this says. A whole answer, its literals included, takes at most twice this and "
          "once more for each 64 KiB of it and for each whole line, so a server that trickles it fails the "
          "call while one that reports progress does not.")
      .property("ClientIpAddress", &C::get_ClientIpAddress, &C::put_ClientIpAddress)
      .doc("The local address to connect from; empty, the default, for any.")
      .property("PreferIpv6", &C::get_PreferIpv6, &C::put_PreferIpv6)
      .doc("Prefer an IPv6 address of the server when it has both; false by default.")
      .property("ConnectedToHost", &C::get_ConnectedToHost)
      .doc("The host name of the last successful `Connect`; emptied by `Disconnect`.")
      .status("Connect", &C::Connect, {"domainName"}, withAsync)
      .doc(
          "Connects to the IMAP server and reads its greeting, with TLS as `Ssl` and `StartTls` say. Any "
          "earlier connection, login and selection are dropped first. False when the server cannot be "
          "reached or refuses the session.")
      .status("Disconnect", &C::Disconnect, {}, withAsync)
      .doc("Closes the connection without logging out; true.")
      .test("IsConnected", &C::IsConnected)
      .doc("True while the connection is open.")
      .test("CheckConnection", &C::CheckConnection)
      .doc("True while the connection is open.")
      .property("SslServerCertVerified", &C::get_SslServerCertVerified)
      .doc("True when the TLS server's certificate was verified; false without a TLS connection.")
      .object("GetSslServerCert", &C::GetSslServerCert)
      .doc("The certificate of the TLS server connected to; null without a TLS connection.")
      .property("SendBufferSize", &C::get_SendBufferSize, &C::put_SendBufferSize)
      .doc(
          "The size of the pieces in which large data is sent, in bytes; 65535 by default, kept between 300 "
          "and 3,000,000.")
      .topic("SSH tunnels")
      .status("SshOpenTunnel", &C::SshOpenTunnel, {"sshHostname", "sshPort"}, withAsync)
      .doc(
          "Connects to an SSH server, through which every later `Connect` runs, in a channel of its own. "
          "False when the SSH server cannot be reached.")
      .status("SshAuthenticatePw", &C::SshAuthenticatePw, {exact("sshLogin"), exact("sshPassword")},
              withAsync)
      .doc("Logs in to the SSH server of the tunnel with a password; false when it refuses.")
      .status("SshAuthenticatePk", &C::SshAuthenticatePk, {exact("sshLogin"), "privateKey"}, withAsync)
      .doc("Logs in to the SSH server of the tunnel with a private key; false when it refuses.")
      .status("SshCloseTunnel", &C::SshCloseTunnel, {}, withAsync)
      .doc("Closes the IMAP connection and the tunnel; later connections go directly. True.")
      .status("UseSsh", &C::UseSsh, {"ssh"})
      .doc(
          "Runs later connections through the SSH connection of an `Ssh` object that is connected and "
          "logged in; false when it is not connected.")
      .status("UseSshTunnel", &C::UseSshTunnel, {"tunnel"})
      .doc("Runs later connections through the SSH tunnel of a `Socket`; false when it has none.");
  // The four calls from here on are free functions that take the builder, so they cannot be links
  // of the dotted chain above and follow it as statements. The last topic set by that chain is
  // "SSH tunnels", though socket buffers, TLS and proxies concern direct connections as well; a
  // member added straight to `imap` here would need a topic of its own first.
  addSocketBufferProperties(imap);
  // The switches that decide when TLS starts, `Ssl` and `StartTls`, are in the chain above, where
  // their texts can speak of IMAP's port 993 and its greeting. A new TLS member that is special to
  // IMAP belongs there too; one put into this helper would reach each class that calls it.
  addTlsMembers(imap);
  // The class text promises sessions over a proxy as well as over TCP, TLS and SSH. Without this
  // call and the next one, the properties that choose a proxy would be missing from `Imap`, and
  // script could not name one before `Connect`.
  addSocksProperties(imap);
  // SOCKS and HTTP proxies have separate sets of properties, so this call adds to the one before
  // and does not replace it. The next topic is set at the start of addLogin; a member added after
  // this line would still come under whatever topic is current here.
  addHttpProxyProperties(imap);
}

// Adds the login of the mail user, which is separate from the login to an SSH server: a session
// through a tunnel with a password runs `SshAuthenticatePw` first and `Login` later, each with its
// own name and password. `Login` works by `AuthMethod`, so that property is set beforehand.
// `Logout` and `Disconnect` differ in who closes the connection: `Logout` tells the server and
// leaves the closing to it, while `Disconnect` closes at once without a LOGOUT. For an orderly
// end, script calls `Logout` and then `Disconnect`; each of them ends the logged-in state.
void addLogin(Builder& imap) {
  // `Login` takes its name and password as text marked exact, while `LoginSecure` takes
  // `SecureString` objects, so its parameters are plain names. A CR, LF or NUL in a name fails the
  // login because IMAP commands are lines: a name holding CR LF would end the command early and
  // start another. The number of challenges is bounded by the mechanism. CRAM-MD5 has one, so a
  // server that sends a second challenge after the client's answer makes `Login` return false.
  imap.topic("Logging in")
      .property("AuthMethod", &C::get_AuthMethod, &C::put_AuthMethod)
      .doc(
          "The login mechanism: \"LOGIN\" (the default), \"PLAIN\", \"CRAM-MD5\", \"DIGEST-MD5\", "
          "\"XOAUTH2\" "
          "(the password is then the access token) or \"NONE\" for a session that needs no login.")
      .property("Domain", &C::get_Domain, &C::put_Domain)
      .doc("The domain of an \"NTLM\" login; empty by default.")
      .property(exact("AuthzId"), &C::get_AuthzId, &C::put_AuthzId)
      .doc("The identity to act as with \"PLAIN\"; empty by default.")
      .property("LoggedInUser", &C::get_LoggedInUser)
      .doc("The login name of the current session; empty when not logged in.")
      .status("Login", &C::Login, {exact("loginName"), exact("password")}, withAsync)
      .doc(
          "Logs in with `AuthMethod`. The password never reaches `LastCommand` or `SessionLog`. False when "
          "the server refuses, asks for more challenges than the mechanism has, or a name holds CR, LF or "
          "NUL.")
      .status("LoginSecure", &C::LoginSecure, {"loginName", "password"}, withAsync)
      .doc("As `Login`, with the name and password held in `SecureString` objects.")
      .test("IsLoggedIn", &C::IsLoggedIn)
      .doc("True after a successful login, until `Logout`, `Disconnect` or a new `Connect`.")
      .status("Logout", &C::Logout, {}, withAsync)
      .doc("Sends LOGOUT; the connection stays until the server closes it. False when the server says NO.");
}

// Adds the views of what was sent and received. They depend on each other: `LastResponseCode` is
// cut out of `LastResponse` at the first "[" and the next "]". If `LastResponse` holds "* OK
// [UIDVALIDITY 5] Ok" and then "a1 OK [READ-WRITE] Done", the code is "UIDVALIDITY 5" and not that
// of the final line. Each command empties `LastResponse` as it begins, so script reads it before
// the next call; found empty after a failed command, it can mean that the connection was lost
// before an answer. `SessionLog` gathers over many commands, but starts when `KeepSessionLog` is
// turned on.
void addSession(Builder& imap) {
  // The raw commands report differently from the typed ones. `SendRawCommand` returns a NO or BAD
  // as text like any other answer, so a result that is not null must still be read for its
  // outcome. " NOOP " goes out without its blanks, but a line with CR LF at its end gives null
  // with nothing sent. The length limit of 2^29 - 24 is 536,870,888. After a raw command, a `Copy`
  // by UID into a mailbox that keeps no UIDs can fail for want of a COPYUID code, where the server
  // speaks UIDPLUS, until a selection says UIDNOTSTICKY again.
  imap.topic("Session")
      .property("KeepSessionLog", &C::get_KeepSessionLog, &C::put_KeepSessionLog)
      .doc("Keep a log of the commands and responses in `SessionLog`; false by default.")
      .property("SessionLog", &C::get_SessionLog)
      .doc(
          "The commands and responses since `KeepSessionLog` was turned on, with credentials replaced and "
          "the content of each literal shown only by its size.")
      .none("ClearSessionLog", &C::ClearSessionLog)
      .doc("Empties `SessionLog`.")
      .property("LastCommand", &C::get_LastCommand)
      .doc("The last command line sent, without its CRLF, with credentials replaced by placeholders.")
      .property("LastIntermediateResponse", &C::get_LastIntermediateResponse)
      .doc("The server's last continuation line, such as the one that asks for the message of an append.")
      .property("LastResponse", &C::get_LastResponse)
      .doc(
          "The response lines of the last command, each ending in CRLF, with the bytes of each literal shown "
          "as \" ... \". Every command empties it as it begins, so it is empty after a command whose "
          "connection was lost before its answer; after `Connect`, the greeting (a refusal by \"* BYE\" "
          "too), or the answer that refused STARTTLS. An answer whose "
          "lines pass 256 MiB, outside the literals and up to three FETCH "
          "responses of each message that a FETCH or STORE names, of no more messages than the mailbox "
          "holds, fails and closes the connection, as does "
          "one response whose bytes outside its literals pass 256 MiB or whose literals announce more than "
          "4 GiB.")
      .property("LastResponseCode", &C::get_LastResponseCode)
      .doc(
          "The text between the first \"[\" and the next \"]\" of `LastResponse`, such as \"UIDNEXT 7\"; "
          "empty where `LastResponse` holds none.")
      .text("Capability", &C::Capability, {}, withAsync)
      .doc("The server's CAPABILITY line; null on failure.")
      .test("HasCapability", &C::HasCapability, {noNul("name"), noNul("capabilityResponse")})
      .doc(
          "True when `capabilityResponse`, a text such as `Capability` returns, names `name`, ignoring case.")
      .status("Noop", &C::Noop, {}, withAsync)
      .doc("Sends NOOP; false when the server does not answer OK.")
      .text("SendRawCommand", &C::SendRawCommand, {exact("rawCommand")}, withAsync)
      .doc(
          "Sends one command line, to which a tag is added, and returns the whole response, including a NO "
          "or BAD; null when no response arrived, and null before anything is sent when the line holds CR, "
          "LF or NUL anywhere, at either end too (`NOOP\\r\\n` fails). Blanks at either end are dropped. A "
          "LOGIN or AUTHENTICATE line is masked in the logs. A response longer than a JavaScript string may "
          "be (2^29 - 24) is refused as soon as it passes that, and the connection closed. Any raw command "
          "forgets which mailboxes said UIDNOTSTICKY, so later copies need a COPYUID code there.")
      .bytes("SendRawCommandB", &C::SendRawCommandB, {"cmd"}, withAsync)
      .doc("As `SendRawCommand`, with the response as UTF-8 bytes.")
      .bytes("SendRawCommandC", &C::SendRawCommandC, {"cmd"}, withAsync)
      .doc("As `SendRawCommandB`, with the command as UTF-8 bytes.");
}

// Adds the state of the selected mailbox and the commands on mailboxes. `NumMessages` is a running
// count kept from the answers of any command, not a value read once by `SelectMailbox`. From 10,
// "* 3 EXPUNGE" and "* 5 EXPUNGE" make it 8, "* VANISHED 41,43:45" names four UIDs and makes it 4,
// and "* 12 EXISTS" sets it to 12. A loop over sequence numbers must therefore read it again after
// each command. A refused `SelectMailbox` leaves nothing selected, even where a mailbox was
// selected before, so the count is then 0.
void addMailboxes(Builder& imap) {
  // `CloseMailbox` expunges as well as closes, and its name argument is a check: with "INBOX"
  // selected, a call with "Sent" is false. `SeparatorChar` is "." until a LIST answer says
  // otherwise, so script that builds a path calls `ListMailboxes` first; on a server that uses
  // "/", a name built too early would be "Work.Old" in place of "Work/Old". An empty pattern means
  // "%", which stops at one level of the hierarchy, where "*" goes through all of them. `UidNext`
  // and `UidValidity` are unsigned: 4,000,000,000 read as a signed 32-bit number would be
  // -294,967,296.
  imap.topic("Mailboxes")
      .property("SeparatorChar", &C::get_SeparatorChar, &C::put_SeparatorChar)
      .doc("The hierarchy separator, as the last LIST reported it; \".\" by default.")
      .property("SelectedMailbox", &C::get_SelectedMailbox)
      .doc("The selected mailbox, as it was given; empty when none is.")
      .property("NumMessages", &C::get_NumMessages)
      .doc(
          "The number of messages in the selected mailbox: each EXISTS response sets it and each EXPUNGE, "
          "or each UID of a VANISHED response, lowers it, in the answer of any command; 0 while no mailbox "
          "is selected.")
      .property("UidNext", &C::get_UidNext)
      .doc("The UIDNEXT of the selected mailbox, unsigned; 0 when the server gave none.")
      .property("UidValidity", &C::get_UidValidity)
      .doc("The UIDVALIDITY of the selected mailbox, unsigned; 0 when the server gave none.")
      .status("SelectMailbox", &C::SelectMailbox, {exact("mailbox")}, withAsync)
      .doc(
          "Selects `mailbox`, a Unicode name sent in modified UTF-7. A refusal leaves no mailbox selected. "
          "False when the server refuses.")
      .status("ExamineMailbox", &C::ExamineMailbox, {exact("mailbox")}, withAsync)
      .doc("Selects `mailbox` read-only; fetches then never set \\Seen.")
      .status("CloseMailbox", &C::CloseMailbox, {exact("mailbox")}, withAsync)
      .doc(
          "Sends CLOSE, which also removes the messages flagged \\Deleted; false when `mailbox` is not the "
          "selected one.")
      .object("ListMailboxes", &C::ListMailboxes, {exact("reference"), exact("wildcardedMailbox")}, withAsync)
      .doc(
          "The mailboxes that match the pattern, such as \"*\" or \"%\" (the default when empty), under "
          "`reference`; null on failure.")
      .object("ListSubscribed", &C::ListSubscribed, {exact("reference"), exact("wildcardedMailbox")},
              withAsync)
      .doc("As `ListMailboxes`, for the subscribed mailboxes only (LSUB).")
      .text("GetMailboxStatus", &C::GetMailboxStatus, {exact("mailbox")}, withAsync)
      .doc(
          "The status of `mailbox` as XML, such as <status messages=\"3\" recent=\"0\" uidnext=\"4\" "
          "uidvalidity=\"1\" unseen=\"1\" />, with the items the server gave, each number without leading "
          "zeros; null on failure.")
      .status("CreateMailbox", &C::CreateMailbox, {exact("mailbox")}, withAsync)
      .doc("Creates `mailbox`; false when the server refuses.")
      .status("DeleteMailbox", &C::DeleteMailbox, {exact("mailbox")}, withAsync)
      .doc("Deletes `mailbox`; false when the server refuses.")
      .status("RenameMailbox", &C::RenameMailbox, {exact("fromMailbox"), exact("toMailbox")}, withAsync)
      .doc("Renames a mailbox; false when the server refuses.")
      .status("Subscribe", &C::Subscribe, {exact("mailbox")}, withAsync)
      .doc("Subscribes to `mailbox`.")
      .status("Unsubscribe", &C::Unsubscribe, {exact("mailbox")}, withAsync)
      .doc("Unsubscribes from `mailbox`.")
      .status("Expunge", &C::Expunge, {}, withAsync)
      .doc("Removes the messages flagged \\Deleted from the selected mailbox.")
      .status("ExpungeAndClose", &C::ExpungeAndClose, {}, withAsync)
      .doc("Expunges, then closes the selected mailbox.");
}

// Adds the work on messages, under five topics. A message is named by a UID or a sequence number,
// as `bUid` says, and the two behave differently: after message 3 is expunged, message 5 is number
// 4, while its UID is unchanged. A fetched `Email` carries its number, flags and attachment
// records in "qvx-imap-" fields, and `GetMailFlag`, `SetMailFlag`, `RefetchMailFlags` and the
// `FetchAttachment` members work from them, so script that strips these fields cuts the e-mail off
// from the server. `SetMailFlag` and `RefetchMailFlags` are false where a sequence number without
// a UID may have moved.
void addMessages(Builder& imap) {
  // Bundles may be partial, so script checks `LastMethodSuccess` as well as null. `FetchSequence`
  // from 8 for 5 messages in a mailbox of 10 asks for 8, 9 and 10, and getting those three is a
  // full success; if the answer leaves out 9, what came is returned with `LastMethodSuccess`
  // false. `FetchSequenceAsMime` stops at the first failure instead, to keep index and number in
  // step: from 10, with 12 failing, it holds messages 10 and 11 at 0 and 1. `FetchHeaders` for
  // 2,500 messages runs three commands, of 1,000, 1,000 and 500.
  imap.topic("Fetching")
      .property("PeekMode", &C::get_PeekMode, &C::put_PeekMode)
      .doc(
          "Fetch without setting \\Seen; false by default, and always on in a mailbox opened by "
          "`ExamineMailbox`.")
      .property("AutoDownloadAttachments", &C::get_AutoDownloadAttachments, &C::put_AutoDownloadAttachments)
      .doc(
          "Fetch whole messages with their attachments; true by default. When false, a message whose "
          "structure allows it is fetched without its attachments, and the e-mail records them in its "
          "\"qvx-imap-attach-\" fields for the `FetchAttachment` members.")
      .object("FetchSingle", &C::FetchSingle, {"msgId", "bUid"}, withAsync)
      .doc(
          "One message as an `Email`, with its number, flags and internal date in \"qvx-imap-\" fields; "
          "`bUid` says whether `msgId` is a UID or a sequence number. Signed or encrypted mail is unwrapped "
          "with the keys of this object. Null on failure, also when the message cannot be made into an "
          "`Email` "
          "(MIME parts nested too deep).")
      .object("FetchSingleHeader", &C::FetchSingleHeader, {"msgId", "bUid"}, withAsync)
      .doc(
          "The header of one message as an `Email` without a body, with its UID, flags, size and attachments "
          "(signatures left out) in \"qvx-imap-\" fields; null on failure, also when the answer holds no "
          "header of the message or its structure is nested deeper than 64 levels of parts or of attached "
          "messages.")
      .object("FetchBundle", &C::FetchBundle, {"messageSet"}, withAsync)
      .doc(
          "The messages of the set as an `EmailBundle`, in its order. A UID of the set that the server "
          "passes over, or sends with NIL for its content, while it says OK is gone, and is skipped; when "
          "any other message of the set does not come (a sequence number left out, also when its body is "
          "fetched by the UID of its structure, a message the server refuses, one that cannot be made into "
          "an `Email`) or the connection is lost, what was fetched is returned with `LastMethodSuccess` "
          "false.")
      .object("FetchSequence", &C::FetchSequence, {"startSeqNum", "numMessages"}, withAsync)
      .doc(
          "The messages from the sequence number `startSeqNum`, `numMessages` of them but none past the last "
          "message, as an `EmailBundle`; null when none was fetched. When one of the range up to the last "
          "message was not fetched (a lost connection, an answer that does not parse, one that leaves it "
          "out, or a message that cannot be made into an `Email`), what was fetched is returned with "
          "`LastMethodSuccess` false.")
      .object("FetchChunk", &C::FetchChunk, {"startSeqNum", "count", "failedSet", "fetchedSet"}, withAsync)
      .doc(
          "As `FetchSequence`, and fills `failedSet` with the sequence numbers that were not fetched (a "
          "message "
          "that cannot be made into an `Email` included) and "
          "`fetchedSet` with those that were; null when none was fetched. As there, a range short of a "
          "message before the last gives what was fetched with `LastMethodSuccess` false.")
      .object("FetchHeaders", &C::FetchHeaders, {"messageSet"}, withAsync)
      .doc(
          "The headers of the messages of the set as an `EmailBundle`, each with its UID, flags, size and "
          "attachments in \"qvx-imap-\" fields, asked for 1,000 at a time. A UID that the server passes "
          "over, or whose header it sends as NIL, is gone and skipped. When a command fails, the answer "
          "leaves out a message of a set of sequence numbers, a message comes without the header asked for, "
          "or its structure is nested deeper than 64 levels of parts or of attached messages, the headers "
          "fetched so far are returned with "
          "`LastMethodSuccess` false.")
      .object("FetchSequenceHeaders", &C::FetchSequenceHeaders, {"startSeqNum", "numMessages"}, withAsync)
      .doc(
          "As `FetchHeaders`, for `numMessages` messages from the sequence number `startSeqNum`, up to the "
          "last message; null when none came. An answer that leaves out a message of the range gives the "
          "headers that came with `LastMethodSuccess` false.")
      .status("RefetchMailFlags", &C::RefetchMailFlags, {"email"}, withAsync)
      .doc(
          "Asks the server for the flags of a fetched e-mail, found by its \"qvx-imap-uid\" field (by the "
          "UID of one fetched by sequence number, where the answer gave one), and rewrites its flag fields; "
          "false when it has none, when a sequence number without a UID may name another message since an "
          "EXPUNGE, or when the server gives no flags.")
      .text("FetchSingleAsMime", &C::FetchSingleAsMime, {"msgId", "bUid"}, withAsync)
      .doc(
          "The MIME text of one message as the server holds it; `bUid` says whether `msgId` is a UID or a "
          "sequence number. Each part's body is read in the charset that its own label names, the parts of "
          "a multipart and of an attached message alike, as `Mime.GetMime` reads them; the line end before a "
          "delimiter line is the delimiter's. A body in base64 or quoted-printable stays as it came. The "
          "message's label is read as the MIME loaders read it: field names and parameters in either case, "
          "anywhere in the header; a multipart's is that of its first part that names a charset, the parts "
          "found at their delimiter lines (RFC 2046: the boundary after \"--\", then only \"--\" and "
          "blanks). A charset named on a multipart itself labels none of its parts, which carry their own: "
          "it counts only where no part names one, and never where it names UTF-16 or UTF-32. Delimiter "
          "lines and a part that names no charset are read in the message's label, or as UTF-8 where there "
          "is none (as UTF-8 where they are, else as unlabelled 8-bit text, where the label names UTF-16 or "
          "UTF-32). The text between parts (a preamble or epilogue) is read as UTF-8 where it is all UTF-8, "
          "else in the charset of the first text part below its multipart that names one other than ASCII "
          "or UTF-8, else in the message's label, where it is all text in it, else as unlabelled 8-bit "
          "text. The header is read in the label's charset where the label says "
          "its body is 8-bit, else taken as UTF-8 where its bytes are UTF-8 and otherwise read in the "
          "label's "
          "charset; under a UTF-16 or UTF-32 label it is 8-bit text, read as UTF-8 where it is, else in "
          "windows-1252. A message with no label is read as UTF-8. One with a piece that is not all text in "
          "the charset it is read in is null, with the charset named in `LastErrorText`; `FetchSingleBd` "
          "gives its bytes. Null on failure.")
      .status("FetchSingleAsMimeSb", &C::FetchSingleAsMimeSb, {"msgId", "bUid", "sb"}, withAsync)
      .doc("Puts the MIME text of one message into `sb`, read as `FetchSingleAsMime` reads it.")
      .status("FetchSingleBd", &C::FetchSingleBd, {"msgId", "bUid", "mimeData"}, withAsync)
      .doc("Appends the bytes of one message to `mimeData`, exactly as they arrived.")
      .text("FetchSingleHeaderAsMime", &C::FetchSingleHeaderAsMime, {"msgId", "bUid"}, withAsync)
      .doc(
          "The header of one message, with the blank line that ends it, read as `FetchSingleAsMime` reads "
          "that header in the whole message: by the charset that its label names, else as UTF-8, and as "
          "8-bit text under a UTF-16 or UTF-32 label. The header of a multipart holds no part: one that "
          "is not all ASCII takes the label of the first part whose header "
          "names one, us-ascii included, as the whole message does: from the message's BODYSTRUCTURE, asked "
          "for in a command of its own, and, where that says us-ascii (which servers also give a text part "
          "that names none), from that part's own MIME header, asked for in another; without such a part "
          "it reads its raw 8-bit "
          "bytes as `FetchSingleHeader` reads them (in the charset that the header mentions, else in "
          "windows-1252; a charset named on the multipart itself counts only there, and never a UTF-16 or "
          "UTF-32 one). Null, with the charset named in `LastErrorText`, where its bytes are not all text "
          "in the charset they are read in. Null on "
          "failure, and when the server sends NIL in its place, as it does for a message that another "
          "session expunged.")
      .text("FetchFlags", &C::FetchFlags, {"msgId", "bUid"}, withAsync)
      .doc("The flags of one message separated by spaces, such as \"\\Seen \\Flagged\"; null on failure.")
      .object("FetchBundleAsMime", &C::FetchBundleAsMime, {"messageSet"}, withAsync)
      .doc(
          "The MIME texts of the messages of the set, in its order. A UID of the set that the server passes "
          "over, or sends with NIL for its content, while it says OK is gone, and is skipped; when any other "
          "message of the set does not come (a sequence number left out, a message the server refuses) or "
          "the connection is lost, what was fetched is returned with `LastMethodSuccess` false. Each text "
          "reads as `FetchSingleAsMime` reads its message; a message whose bytes are not all text in the "
          "charset it is read in has no text, as `FetchSingleAsMime` has none: it is left out with a log "
          "line naming it, and what was fetched is returned with `LastMethodSuccess` false.")
      .object("FetchSequenceAsMime", &C::FetchSequenceAsMime, {"startSeqNum", "count"}, withAsync)
      .doc(
          "The MIME texts of `count` messages from the sequence number `startSeqNum`, up to the first that "
          "fails; null when none was fetched. Texts that stop before the last message of the range are "
          "returned with `LastMethodSuccess` false. Each text reads as `FetchSingleAsMime` reads its "
          "message; a message whose bytes are not all text in the charset it is read in has no text, as "
          "`FetchSingleAsMime` has none, and fails: the texts stop before it, with a log line naming it, "
          "so that the text at index k is always that of message `startSeqNum` + k.")
      .topic("Fetched e-mails")
      .text("GetMailAttachFilename", &C::GetMailAttachFilename, {"email", "attachIndex"})
      .doc(
          "The file name of attachment `attachIndex` (from 0) as the server described it, or else the "
          "e-mail's own; one that names no file has the name that `Email.GetAttachmentFilename` gives it "
          "(\"attachedFile.dat\"). Null when there is no such attachment.")
      .count("GetMailAttachSize", &C::GetMailAttachSize, {"email", "attachIndex"})
      .doc(
          "The size in bytes of attachment `attachIndex` (from 0) as the server gave it, or else the "
          "e-mail's own.")
      .count("GetMailFlag", &C::GetMailFlag, {"email", "flagName"})
      .doc("1 when the fetched e-mail has the flag, such as \"Seen\" or a keyword, else 0.")
      .count("GetMailNumAttach", &C::GetMailNumAttach, {"email"})
      .doc("The number of attachments that the server described, or else the e-mail's own count.")
      .count("GetMailSize", &C::GetMailSize, {"email"})
      .doc("The size of the message on the server in bytes, or else the e-mail's own size.")
      .status("SetMailFlag", &C::SetMailFlag, {"email", exact("flagName"), "value"}, withAsync)
      .doc(
          "Sets (`value` 1) or clears (0) a flag of the message a fetched e-mail came from, and updates its "
          "flag fields; false when the server refuses, the e-mail has no \"qvx-imap-uid\", or it holds a "
          "sequence number without a UID that may name another message since an EXPUNGE.")
      .status("FetchAttachment", &C::FetchAttachment, {"email", "attachIndex", "saveToPath"}, withAsync)
      .doc(
          "Saves attachment `attachIndex` (from 0) to the file `saveToPath`, or into that directory under "
          "the last part of its file name, where a symbolic link of that name is replaced by the file and "
          "never written through; a name that leaves no file name there, or that the checked join refuses, "
          "is saved as `Email.SaveAttachedFile` names such an attachment (\"attach1.dat\" for the first). "
          "Data the e-mail holds is used, else the part is fetched, and the file "
          "is what `FetchAttachmentBytes` gives. A part of no bytes is saved as an empty file. False on "
          "failure, and when the server sends NIL for the "
          "part, as it does for a message that another session expunged; a file that was there is then left "
          "as it was.")
      .bytes("FetchAttachmentBytes", &C::FetchAttachmentBytes, {"email", "attachIndex"}, withAsync)
      .doc(
          "The decoded bytes of attachment `attachIndex`, as `Email.GetAttachmentBd` gives those of an "
          "e-mail that holds it, empty for a part of no bytes; empty with `LastMethodSuccess` false on "
          "failure, for a uuencoded part whose block cannot be read whole, and when the server sends NIL for "
          "the part, as it does for a message that another session expunged.")
      .status("FetchAttachmentBd", &C::FetchAttachmentBd, {"email", "attachIndex", "binData"}, withAsync)
      .doc(
          "Replaces the content of `binData` by the decoded bytes of attachment `attachIndex`; false, with "
          "`binData` as it was, where `FetchAttachmentBytes` fails.")
      .text("FetchAttachmentString", &C::FetchAttachmentString, {"email", "attachIndex", "charset"},
            withAsync)
      .doc(
          "Attachment `attachIndex` as text, held or fetched, read as `Email.GetAttachmentString` reads it: "
          "8-bit UTF-8 as it is, other bytes in `charset`, and a leading UTF-8 byte-order mark so too; null "
          "for an unknown charset, for bytes that are not text in it, or where the part cannot be fetched.")
      .status("FetchAttachmentSb", &C::FetchAttachmentSb, {"email", "attachIndex", "charset", "sb"},
              withAsync)
      .doc(
          "Replaces the content of `sb` by attachment `attachIndex`, read in `charset`; false, with `sb` as "
          "it was, where `FetchAttachmentString` is null.")
      .topic("Keys for signed and encrypted mail")
      .status("AddPfxSourceData", &C::AddPfxSourceData, {"pfxBytes", "pfxPassword"})
      .doc(
          "Adds the certificates and keys of a PFX for unwrapping fetched mail; false when it cannot be "
          "read.")
      .status("AddPfxSourceFile", &C::AddPfxSourceFile, {"pfxFilePath", "pfxPassword"})
      .doc("As `AddPfxSourceData`, from a file.")
      .status("SetDecryptCert", &C::SetDecryptCert, {"cert"})
      .doc("Adds a certificate with its private key for decrypting fetched mail; false when it has no key.")
      .status("SetDecryptCert2", &C::SetDecryptCert2, {"cert", "key"})
      .doc(
          "As `SetDecryptCert`, with the private key given apart; false when the key is not the "
          "certificate's.")
      .status("UseCertVault", &C::UseCertVault, {"vault"})
      .doc("Adds the certificates and keys of an `XmlCertVault`; false for a vault that was never filled.")
      .topic("Searching")
      .property(exact("SearchCharset"), &C::get_SearchCharset, &C::put_SearchCharset)
      .doc(
          "The CHARSET of a search with non-ASCII text; \"UTF-8\" by default, read back in upper case. "
          "Criteria with text that it cannot carry fail the search before it is sent.")
      .object("Search", &C::Search, {exact("criteria"), "bUid"}, withAsync)
      .doc(
          "The messages that match SEARCH `criteria`, such as 'FROM \"anna\" UNSEEN'; a quoted phrase with "
          "non-ASCII text is sent as a literal. Null when the server refuses, and when the answer is "
          "malformed (a number that is no nz-number, or a list other than one (MODSEQ n) after the last "
          "number), which also closes the connection. By sequence numbers, null also when an EXPUNGE or "
          "VANISHED response comes in the answer, whose numbers may then name other messages.")
      .object("GetAllUids", &C::GetAllUids, {}, withAsync)
      .doc("The UIDs of every message of the selected mailbox; null on failure.")
      .object("Sort", &C::Sort, {exact("sortCriteria"), exact("charset"), exact("searchCriteria"), "bUid"},
              withAsync)
      .doc(
          "The messages that match `searchCriteria`, in the order of SORT (RFC 5256) `sortCriteria` such as "
          "\"REVERSE DATE\"; `charset` is \"UTF-8\" when empty, and the criteria are sent in it. Null when "
          "the "
          "server refuses or the answer is malformed, as for `Search`, and before anything is sent when "
          "`charset` cannot carry the criteria; by sequence numbers, null as for `Search` when an EXPUNGE "
          "or VANISHED response comes in the answer.")
      .object("ThreadCmd", &C::ThreadCmd,
              {exact("threadAlg"), exact("charset"), exact("searchCriteria"), "bUid"}, withAsync)
      .doc(
          "The threads of THREAD (RFC 5256) with the algorithm `threadAlg`, such as \"REFERENCES\", as JSON: "
          "{\"threads\":[[2],[3,6,[4,23]]]}; `searchCriteria` is sent in `charset`. Null when the server "
          "refuses or the answer is malformed, which also closes the connection, before anything is sent "
          "when `charset` cannot carry the criteria, and by sequence numbers as for `Search` when an "
          "EXPUNGE or VANISHED response comes in the answer.")
      .topic("Flags, copies and appends")
      .status("SetFlag", &C::SetFlag, {"msgId", "bUid", exact("flagName"), "value"}, withAsync)
      .doc(
          "Sets (`value` 1) or clears (0) one flag; \"Seen\", \"Answered\", \"Draft\", \"Flagged\" and "
          "\"Deleted\" get their backslash. Blanks at the ends are dropped; a CR, LF or NUL anywhere fails "
          "the "
          "call before anything is sent.")
      .status("StoreFlags", &C::StoreFlags, {"msgId", "bUid", exact("flagNames"), "value"}, withAsync)
      .doc(
          "Sets or clears the flags of a list separated by spaces, sent as given but for blanks at the ends; "
          "a CR, LF or NUL anywhere fails the call before anything is sent.")
      .status("SetFlags", &C::SetFlags, {"messageSet", exact("flagName"), "value"}, withAsync)
      .doc(
          "As `SetFlag`, for every message of the set."
          " A set of sequence numbers sent in several commands is renumbered by the EXPUNGE responses of "
          "each answer; a message expunged before its command fails the call, and after a VANISHED "
          "response no further command is sent and the call fails. A set of UIDs fails the call where the "
          "answers said that a UID of a later command was removed.")
      .status("Copy", &C::Copy, {"msgId", "bUid", exact("copyToMailbox")}, withAsync)
      .doc(
          "Copies one message to another mailbox. By UID, the call fails where the server's COPYUID code "
          "leaves the UID out (it was not copied) or cannot be read (its two sets of UIDs must be of one "
          "size), or where a server that speaks UIDPLUS "
          "answers with no code, unless a selection said that the mailbox keeps no UIDs (UIDNOTSTICKY).")
      .status("CopySequence", &C::CopySequence, {"startSeqNum", "count", exact("copyToMailbox")}, withAsync)
      .doc("Copies `count` messages from the sequence number `startSeqNum`.")
      .status("CopyMultiple", &C::CopyMultiple, {"messageSet", exact("copyToMailbox")}, withAsync)
      .doc(
          "Copies the messages of the set to another mailbox."
          " A set of sequence numbers sent in several commands is renumbered by the EXPUNGE responses of "
          "each answer; a message expunged before its command fails the call, and after a VANISHED "
          "response no further command is sent and the call fails. A set of UIDs fails the call where the "
          "answers said that a UID of a later command was removed, or where the server's COPYUID code "
          "leaves out a UID that was named (it was not copied), once the rest are done; a COPYUID code that "
          "cannot be read, or whose two sets name different numbers of UIDs, fails the call too, and the "
          "codes beside it are still read; a server that speaks "
          "UIDPLUS and answers a command with no code copied none of its UIDs, unless a selection said that "
          "the mailbox keeps no UIDs (UIDNOTSTICKY).")
      .status("MoveMessages", &C::MoveMessages, {"messageSet", exact("destFolder")}, withAsync)
      .doc(
          "Moves the messages of the set to another mailbox (MOVE, RFC 6851)."
          " A set of sequence numbers sent in several commands is renumbered by the EXPUNGE responses of "
          "each answer; a message expunged before its command fails the call, and after a VANISHED "
          "response no further command is sent and the call fails. A set of UIDs fails the call where the "
          "answers said that a UID of a later command was removed, or where the server's COPYUID code "
          "leaves out a UID that was named (it was not moved), once the rest are done; a COPYUID code that "
          "cannot be read, or whose two sets name different numbers of UIDs, fails the call too, and the "
          "codes beside it are still read; a server that speaks "
          "UIDPLUS and answers a command with no code copied none of its UIDs, unless a selection said that "
          "the mailbox keeps no UIDs (UIDNOTSTICKY).")
      .property("AppendSeen", &C::get_AppendSeen, &C::put_AppendSeen)
      .doc("`AppendMime` marks the message \\Seen; true by default.")
      .property("AppendUid", &C::get_AppendUid)
      .doc("The UID of the last appended message, when the server reported it (APPENDUID); else 0.")
      .status("AppendMime", &C::AppendMime, {exact("mailbox"), content("mimeText")}, withAsync)
      .doc(
          "Adds a message to `mailbox`. The text goes without the white space before it and the line ends "
          "after it, and ends with one CRLF (a blank or tab ending its last line stays); it is sent only "
          "after the server asks for it. It goes in UTF-8, but for the body of each part whose label names "
          "another "
          "charset, which goes in that charset (one in UTF-16 or UTF-32 in base64, ASCII text included), as "
          "`MailMan.SendMime` "
          "sends it; where such a body holds text "
          "that its charset lacks, the call fails before APPEND, with a log line naming the charset. A "
          "message that holds a NUL, which a literal cannot carry, fails the call before APPEND, with a log "
          "line giving its offset and the Content-Type of the part that holds it.")
      .status("AppendMimeWithFlags", &C::AppendMimeWithFlags,
              {exact("mailbox"), content("mimeText"), "seen", "flagged", "answered", "draft"}, withAsync)
      .doc("As `AppendMime`, with the flags given.")
      .status("AppendMimeWithFlagsSb", &C::AppendMimeWithFlagsSb,
              {exact("mailbox"), "sbMime", "seen", "flagged", "answered", "draft"}, withAsync)
      .doc("As `AppendMimeWithFlags`, with the text of `sbMime`.")
      .status("AppendMimeWithDateStr", &C::AppendMimeWithDateStr,
              {exact("mailbox"), content("mimeText"), exact("internalDateStr")}, withAsync)
      .doc(
          "As `AppendMime`, with the internal date of an RFC 822 date such as \"Tue, 5 Jan 2021 10:00:00 "
          "GMT\" or the server's form; a date that does not read is not sent.")
      .status("AppendMail", &C::AppendMail, {exact("mailbox"), "email"}, withAsync)
      .doc(
          "Adds an `Email` to `mailbox` without its \"qvx-\" fields, with the flags and internal date "
          "that those fields recorded; \\Seen as `AppendSeen` says. False, with nothing sent, where the "
          "e-mail's `GetMime` is null, where it is to be sent signed or encrypted (`SendSigned`, "
          "`SendEncrypted`), which only the mail client's sends do, so that its MIME would be stored "
          "unsigned and in the clear, or where what it writes holds a NUL (the body of an attached "
          "message), as `AppendMime` refuses it. Binary bodies go in base64, but a part kept signed (loaded "
          "with `AutoUnwrapSecurity` off) that stands as loaded goes in the bytes that were signed, as the "
          "sends write it, so that the stored copy verifies, and so does an attached message under a DKIM "
          "or DomainKey signature; where those bytes hold a NUL (in any body) or a bare CR or LF (a bare CR "
          "under DKIM, which reads a bare LF as CR LF), which a server stores as lines, the call is false "
          "and nothing is sent. A DKIM or DomainKey signature in the e-mail's own header covers every byte "
          "of its body: an e-mail loaded so goes with its body as it came (preamble, epilogue, part headers "
          "and each body in the lines it came in) while nothing that its writing shows has changed, and a "
          "NUL or a bare CR anywhere in that body fails the call the same way; a line of any length goes. "
          "Changed since, received text goes in the transfer encoding that it came in, and a body that the "
          "e-mail writes as it is (in neither base64 nor quoted-printable) and holds a NUL or a bare CR "
          "fails the call; a part added since holds none. Without a DKIM-Signature or DomainKey-Signature "
          "field (removed after the load) it goes as the same message loaded unsigned. Where such a "
          "signature covers a QVX- control field that came with the e-mail (not the record of a fetch, "
          "as the sends judge it), which the append leaves out, the call is false and nothing is sent.")
      .property("LastAppendedMime", &C::get_LastAppendedMime)
      .doc(
          "The message text of the last append, as it was sent: for the text appenders, the text given, "
          "without the white space before it and the line ends after it, ending in CRLF, whatever charsets "
          "its parts went in.");
}

// Adds IDLE, in which the server reports changes unasked, the quota commands and the check for new
// mail. The order is `IdleStart`, any number of `IdleCheck` calls, then `IdleDone`, and IMAP
// allows no other command in between. `IdleCheck` with 5,000 waits up to 5 seconds for a first
// line; with a `ReadTimeout` of 60, lines that keep following each other may hold it for 60 more,
// 65 in all. A line half received at the deadline is kept for a later check. Null stands for a
// failure and not for a quiet period.
void addIdle(Builder& imap) {
  // The quota queries tell a refusal from a failure: "{}" stands for a NO or BAD, and null for no
  // usable answer, so script tests for null before it parses the JSON, and then for missing keys.
  // Numbers lose their leading zeros because JSON does not allow them: a usage sent as 010 is
  // written as 10. The limit of `SetQuota` for "STORAGE" counts KiB, so 512 allows 524,288 bytes.
  // `CheckForNewEmail` selects the mailbox anew without a CLOSE, so messages flagged \Deleted
  // stay, but the properties of the selection may change.
  imap.topic("IDLE and quotas")
      .status("IdleStart", &C::IdleStart, {}, withAsync)
      .doc("Starts IDLE in the selected mailbox (RFC 2177); false when the server refuses it.")
      .text("IdleCheck", &C::IdleCheck, {"timeoutMs"}, withAsync)
      .doc(
          "What the server pushed, as XML: <idle> holding <exists>, <expunge>, <recent>, <flags seqnum=\"n\" "
          "uid=\"u\"> with a <flag> for each flag, and <raw> for a line of any other kind or a FETCH without "
          "FLAGS; an EXISTS, EXPUNGE, RECENT or FETCH that does not hold to its kind fails the check and "
          "closes "
          "the connection. Waits up to `timeoutMs` "
          "milliseconds for the first line (0 only looks), then takes what follows at once. The check ends "
          "at "
          "`timeoutMs` even while bytes come: a line that has only partly arrived by then waits for the next "
          "check, and lines that follow each other are taken for at most `ReadTimeout` past it, or until "
          "they hold 256 MiB; the rest waits for the next check. Null when "
          "the connection fails or the server ends "
          "the IDLE itself; a completion of another tag or a second continuation also closes the "
          "connection.")
      .status("IdleDone", &C::IdleDone, {}, withAsync)
      .doc("Ends IDLE with DONE; `LastResponse` then holds the lines not yet taken by `IdleCheck`.")
      .text("GetQuotaRoot", &C::GetQuotaRoot, {exact("mailboxName")}, withAsync)
      .doc(
          "The quota roots of a mailbox and their usage as JSON, such as "
          "{\"QUOTAROOT\":{\"mailbox\":\"INBOX\","
          "\"root\":\"\"},\"QUOTA\":{\"root\":\"\",\"resource\":\"STORAGE\",\"used\":10,\"max\":512}}; "
          "\"{}\" "
          "when the server says NO or BAD, null when no answer came or its QUOTA or QUOTAROOT response does "
          "not hold a name, a usage and a limit in numbers for each resource (which closes the connection). "
          "The numbers are written without the leading zeros that the server may send. "
          "A name given in double quotes is sent as it stands.")
      .text("GetQuota", &C::GetQuota, {exact("quotaRoot")}, withAsync)
      .doc("The usage and limit of one quota root, as the JSON of `GetQuotaRoot`.")
      .object("CheckForNewEmail", &C::CheckForNewEmail, {}, withAsync)
      .doc(
          "The UIDs of the messages that arrived since the mailbox was selected, found by selecting it again "
          "(without CLOSE, so nothing is expunged); null on failure.")
      .status("SetQuota", &C::SetQuota, {exact("quotaRoot"), exact("resource"), "quota"}, withAsync)
      .doc("Sets the limit of a resource such as \"STORAGE\" (in KiB); false when the server refuses.");
}

}  // namespace

// Registers `Imap` with the module in two steps: the options of the class as a whole in one chain,
// then the members by group. Nothing connects here; the calls describe the class. Where
// `HttpResponse` starts from plainClass and ends with loadTaskResult, this class starts from
// eventClass and ends its options with loadTaskCaller. The group functions take the builder by
// non-const reference, so it has to be a named object, and all six extend the same one.
void defineImap(Module& module) {
  // The members share one connection, one selected mailbox and one `LastResponse`, which each
  // command empties as it begins. Two commands running at once could wipe each other's answer or,
  // with a `SelectMailbox` among them, fetch from the wrong mailbox, so a class with such state
  // needs its commands one at a time. The doc call belongs in this chain, before the first member
  // is registered: here it describes the class, while in the group functions it describes the
  // member before it. `auto` drops any reference, so `imap` is an object of its own and not an
  // alias.
  auto imap = module.eventClass<C>("Imap")
                  .talksToServer()
                  .oneCommandAtATime()
                  .doc(
                      "An IMAP client (RFC 3501): one session with its connection, login and selected "
                      "mailbox, over TCP, TLS, a proxy or an SSH tunnel.")
                  .logProperties()
                  .heartbeatMs()
                  .percentDoneScale()
                  .abortCurrent()
                  .uncommonOptions()
                  .loadTaskCaller();
  // The groups run in the order in which script uses them, from "Connecting" to "IDLE and quotas".
  // Each group function sets a topic before it adds its first member, so changing the order of
  // these calls moves whole topics and does not put one group's members under the heading of
  // another. A new group needs the same first step.
  addConnecting(imap);
  // With "PLAIN", `AuthzId` separates who proves the password from whose mail is used: the login
  // name "anna" with the `AuthzId` "office" logs in with anna's password and acts as office. Left
  // empty, the session acts as the login name itself. The mailbox and message commands added below
  // need this login, or a session for which "NONE" is right.
  addLogin(imap);
  // `HasCapability` sends nothing: it searches the text passed to it, so script can call
  // `Capability` once and ask that text for several names. Servers may change their list after
  // STARTTLS or a login, so a text fetched before either can be out of date for later decisions.
  addSession(imap);
  // Mailbox names go in as plain Unicode and are turned into modified UTF-7 when they are sent:
  // "Entwürfe" travels as "Entw&APw-rfe", since ü is U+00FC, whose 16 bits are "APw" in base64.
  // `SelectedMailbox` keeps the name as it was given, so a comparison in script uses the Unicode
  // form.
  addMailboxes(imap);
  // Flag changes, copies and moves of a set may take several commands, and sequence numbers still
  // to be sent are corrected in between. If the first answer says "* 3 EXPUNGE", a waiting 5 and 9
  // go out as 4 and 8; if it says "* 9 EXPUNGE", the call fails, as that message is gone. By UID,
  // the COPYUID code shows what was copied: when 10, 11 and 12 are asked for and the code names 10
  // and 12, the call is false because of 11, though the others were copied. The appends name their
  // own mailbox as an argument.
  addMessages(imap);
  // This group leans on the earlier ones: IDLE runs in the mailbox that `SelectMailbox` or
  // `ExamineMailbox` chose. An EXPUNGE reported during IDLE shifts sequence numbers as any other
  // does, so numbers noted before `IdleStart` may name other messages afterwards, while UIDs still
  // hold. Lines that no `IdleCheck` took are found in `LastResponse` after `IdleDone`, until the
  // next command empties it.
  addIdle(imap);
}

}  // namespace quorvan::js
