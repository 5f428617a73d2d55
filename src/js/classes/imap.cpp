#include "basics/cls_bin_data.h"
#include "basics/cls_string_array.h"
#include "basics/cls_string_builder.h"
#include "crypto/secure/cls_secure_string.h"
#include "js/classes/connection_members.h"
#include "mail/imap/cls_imap.h"
#include "mail/imap/cls_mailboxes.h"
#include "mail/imap/cls_message_set.h"

namespace quorvan::js {

namespace {

using C = ClsImap;
using Builder = ClassBuilder<C>;

void addConnecting(Builder& imap) {
  imap.topic("Connecting")
      .property("Port", &C::get_Port, &C::put_Port)
      .doc("The server's port; 143 by default. Setting 0 is ignored.")
      .property("Ssl", &C::get_Ssl, &C::put_Ssl)
      .doc("Connect with TLS from the first byte (port 993); false by default.")
      .property("StartTls", &C::get_StartTls, &C::put_StartTls)
      .doc(
          "Run STARTTLS after the greeting; false by default. A refusal, or bytes sent ahead of the "
          "handshake, fail `Connect` and close the connection.")
      .property("AutoFix", &C::get_AutoFix, &C::put_AutoFix)
      .doc(
          "When true, the default, port 993 turns `Ssl` on and `StartTls` off, and port 143 turns `Ssl` off.")
      .property("ConnectTimeout", &C::get_ConnectTimeout, &C::put_ConnectTimeout)
      .doc("The longest wait for the connection, in seconds.")
      .property("ReadTimeout", &C::get_ReadTimeout, &C::put_ReadTimeout)
      .doc("The longest wait for each read and send, in seconds; 60 by default.")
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
      .doc("True when the TLS server's certificate was verified; false without a TLS connection.");
  addTlsMembers(imap);
  addSocksProperties(imap);
  addHttpProxyProperties(imap);
}

void addLogin(Builder& imap) {
  imap.topic("Logging in")
      .property("AuthMethod", &C::get_AuthMethod, &C::put_AuthMethod)
      .doc(
          "The login mechanism: \"LOGIN\" (the default), \"PLAIN\", \"CRAM-MD5\", \"DIGEST-MD5\", "
          "\"XOAUTH2\" "
          "(the password is then the access token) or \"NONE\" for a session that needs no login.")
      .property("AuthzId", &C::get_AuthzId, &C::put_AuthzId)
      .doc("The identity to act as with \"PLAIN\"; empty by default.")
      .property("LoggedInUser", &C::get_LoggedInUser)
      .doc("The login name of the current session; empty when not logged in.")
      .status("Login", &C::Login, {"loginName", "password"}, withAsync)
      .doc(
          "Logs in with `AuthMethod`. The password never reaches `LastCommand` or `SessionLog`. False when "
          "the server refuses, or a name holds CR, LF or NUL.")
      .status("LoginSecure", &C::LoginSecure, {"loginName", "password"}, withAsync)
      .doc("As `Login`, with the name and password held in `SecureString` objects.")
      .test("IsLoggedIn", &C::IsLoggedIn)
      .doc("True after a successful login, until `Logout`, `Disconnect` or a new `Connect`.")
      .status("Logout", &C::Logout, {}, withAsync)
      .doc("Sends LOGOUT; the connection stays until the server closes it. False when the server says NO.");
}

void addSession(Builder& imap) {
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
      .doc("The response lines of the last command, each ending in CRLF.")
      .property("LastResponseCode", &C::get_LastResponseCode)
      .doc("The text between the first \"[\" and the next \"]\" of `LastResponse`, such as \"UIDNEXT 7\".")
      .text("Capability", &C::Capability, {}, withAsync)
      .doc("The server's CAPABILITY line; null on failure.")
      .test("HasCapability", &C::HasCapability, {"name", "capabilityResponse"})
      .doc(
          "True when `capabilityResponse`, a text such as `Capability` returns, names `name`, ignoring case.")
      .status("Noop", &C::Noop, {}, withAsync)
      .doc("Sends NOOP; false when the server does not answer OK.")
      .text("SendRawCommand", &C::SendRawCommand, {"rawCommand"}, withAsync)
      .doc(
          "Sends one command line, to which a tag is added, and returns the whole response, including a NO "
          "or BAD; null when the line holds CR or LF or no response arrived. A LOGIN or AUTHENTICATE line is "
          "masked in the logs.")
      .bytes("SendRawCommandB", &C::SendRawCommandB, {"cmd"}, withAsync)
      .doc("As `SendRawCommand`, with the response as UTF-8 bytes.")
      .bytes("SendRawCommandC", &C::SendRawCommandC, {"cmd"}, withAsync)
      .doc("As `SendRawCommandB`, with the command as UTF-8 bytes.");
}

void addMailboxes(Builder& imap) {
  imap.topic("Mailboxes")
      .property("SeparatorChar", &C::get_SeparatorChar, &C::put_SeparatorChar)
      .doc("The hierarchy separator, as the last LIST reported it; \".\" by default.")
      .property("SelectedMailbox", &C::get_SelectedMailbox)
      .doc("The selected mailbox, as it was given; empty when none is.")
      .property("NumMessages", &C::get_NumMessages)
      .doc("The number of messages in the selected mailbox, from its EXISTS response.")
      .property("UidNext", &C::get_UidNext)
      .doc("The UIDNEXT of the selected mailbox, unsigned; 0 when the server gave none.")
      .property("UidValidity", &C::get_UidValidity)
      .doc("The UIDVALIDITY of the selected mailbox, unsigned; 0 when the server gave none.")
      .status("SelectMailbox", &C::SelectMailbox, {"mailbox"}, withAsync)
      .doc(
          "Selects `mailbox`, a Unicode name sent in modified UTF-7. A refusal leaves no mailbox selected. "
          "False when the server refuses.")
      .status("ExamineMailbox", &C::ExamineMailbox, {"mailbox"}, withAsync)
      .doc("Selects `mailbox` read-only; fetches then never set \\Seen.")
      .status("CloseMailbox", &C::CloseMailbox, {"mailbox"}, withAsync)
      .doc(
          "Sends CLOSE, which also removes the messages flagged \\Deleted; false when `mailbox` is not the "
          "selected one.")
      .object("ListMailboxes", &C::ListMailboxes, {"reference", "wildcardedMailbox"}, withAsync)
      .doc(
          "The mailboxes that match the pattern, such as \"*\" or \"%\" (the default when empty), under "
          "`reference`; null on failure.")
      .object("ListSubscribed", &C::ListSubscribed, {"reference", "wildcardedMailbox"}, withAsync)
      .doc("As `ListMailboxes`, for the subscribed mailboxes only (LSUB).")
      .text("GetMailboxStatus", &C::GetMailboxStatus, {"mailbox"}, withAsync)
      .doc(
          "The status of `mailbox` as XML, such as <status messages=\"3\" recent=\"0\" uidnext=\"4\" "
          "uidvalidity=\"1\" unseen=\"1\" />, with the items the server gave; null on failure.")
      .status("CreateMailbox", &C::CreateMailbox, {"mailbox"}, withAsync)
      .doc("Creates `mailbox`; false when the server refuses.")
      .status("DeleteMailbox", &C::DeleteMailbox, {"mailbox"}, withAsync)
      .doc("Deletes `mailbox`; false when the server refuses.")
      .status("RenameMailbox", &C::RenameMailbox, {"fromMailbox", "toMailbox"}, withAsync)
      .doc("Renames a mailbox; false when the server refuses.")
      .status("Subscribe", &C::Subscribe, {"mailbox"}, withAsync)
      .doc("Subscribes to `mailbox`.")
      .status("Unsubscribe", &C::Unsubscribe, {"mailbox"}, withAsync)
      .doc("Unsubscribes from `mailbox`.")
      .status("Expunge", &C::Expunge, {}, withAsync)
      .doc("Removes the messages flagged \\Deleted from the selected mailbox.")
      .status("ExpungeAndClose", &C::ExpungeAndClose, {}, withAsync)
      .doc("Expunges, then closes the selected mailbox.");
}

void addMessages(Builder& imap) {
  imap.topic("Fetching")
      .property("PeekMode", &C::get_PeekMode, &C::put_PeekMode)
      .doc(
          "Fetch without setting \\Seen; false by default, and always on in a mailbox opened by "
          "`ExamineMailbox`.")
      .text("FetchSingleAsMime", &C::FetchSingleAsMime, {"msgId", "bUid"}, withAsync)
      .doc(
          "The MIME text of one message, byte for byte as the server holds it; `bUid` says whether `msgId` "
          "is a UID or a sequence number. Null on failure.")
      .status("FetchSingleAsMimeSb", &C::FetchSingleAsMimeSb, {"msgId", "bUid", "sb"}, withAsync)
      .doc("Puts the MIME text of one message into `sb`.")
      .status("FetchSingleBd", &C::FetchSingleBd, {"msgId", "bUid", "mimeData"}, withAsync)
      .doc("Appends the bytes of one message to `mimeData`, exactly as they arrived.")
      .text("FetchSingleHeaderAsMime", &C::FetchSingleHeaderAsMime, {"msgId", "bUid"}, withAsync)
      .doc("The header of one message, with the blank line that ends it; null on failure.")
      .text("FetchFlags", &C::FetchFlags, {"msgId", "bUid"}, withAsync)
      .doc("The flags of one message separated by spaces, such as \"\\Seen \\Flagged\"; null on failure.")
      .object("FetchBundleAsMime", &C::FetchBundleAsMime, {"messageSet"}, withAsync)
      .doc(
          "The MIME texts of the messages of the set, in its order. Messages that are gone are skipped; when "
          "the connection is lost, what was fetched is returned with `LastMethodSuccess` false.")
      .object("FetchSequenceAsMime", &C::FetchSequenceAsMime, {"startSeqNum", "count"}, withAsync)
      .doc("The MIME texts of `count` messages from the sequence number `startSeqNum`.")
      .topic("Searching")
      .property("SearchCharset", &C::get_SearchCharset, &C::put_SearchCharset)
      .doc("The CHARSET of a search with non-ASCII text; \"UTF-8\" by default, read back in upper case.")
      .object("Search", &C::Search, {"criteria", "bUid"}, withAsync)
      .doc(
          "The messages that match SEARCH `criteria`, such as 'FROM \"anna\" UNSEEN'; a quoted phrase with "
          "non-ASCII text is sent as a literal. Null when the server refuses.")
      .object("GetAllUids", &C::GetAllUids, {}, withAsync)
      .doc("The UIDs of every message of the selected mailbox; null on failure.")
      .topic("Flags, copies and appends")
      .status("SetFlag", &C::SetFlag, {"msgId", "bUid", "flagName", "value"}, withAsync)
      .doc(
          "Sets (`value` 1) or clears (0) one flag; \"Seen\", \"Answered\", \"Draft\", \"Flagged\" and "
          "\"Deleted\" get their backslash.")
      .status("StoreFlags", &C::StoreFlags, {"msgId", "bUid", "flagNames", "value"}, withAsync)
      .doc("Sets or clears the flags of a list separated by spaces, sent as given.")
      .status("SetFlags", &C::SetFlags, {"messageSet", "flagName", "value"}, withAsync)
      .doc("As `SetFlag`, for every message of the set.")
      .status("Copy", &C::Copy, {"msgId", "bUid", "copyToMailbox"}, withAsync)
      .doc("Copies one message to another mailbox.")
      .status("CopySequence", &C::CopySequence, {"startSeqNum", "count", "copyToMailbox"}, withAsync)
      .doc("Copies `count` messages from the sequence number `startSeqNum`.")
      .status("CopyMultiple", &C::CopyMultiple, {"messageSet", "copyToMailbox"}, withAsync)
      .doc("Copies the messages of the set to another mailbox.")
      .status("MoveMessages", &C::MoveMessages, {"messageSet", "destFolder"}, withAsync)
      .doc("Moves the messages of the set to another mailbox (MOVE, RFC 6851).")
      .property("AppendSeen", &C::get_AppendSeen, &C::put_AppendSeen)
      .doc("`AppendMime` marks the message \\Seen; true by default.")
      .property("AppendUid", &C::get_AppendUid)
      .doc("The UID of the last appended message, when the server reported it (APPENDUID); else 0.")
      .status("AppendMime", &C::AppendMime, {"mailbox", "mimeText"}, withAsync)
      .doc(
          "Adds a message to `mailbox`. The text is trimmed and ends with one CRLF; it is sent only after "
          "the server asks for it.")
      .status("AppendMimeWithFlags", &C::AppendMimeWithFlags,
              {"mailbox", "mimeText", "seen", "flagged", "answered", "draft"}, withAsync)
      .doc("As `AppendMime`, with the flags given.")
      .status("AppendMimeWithFlagsSb", &C::AppendMimeWithFlagsSb,
              {"mailbox", "sbMime", "seen", "flagged", "answered", "draft"}, withAsync)
      .doc("As `AppendMimeWithFlags`, with the text of `sbMime`.");
}

void addIdle(Builder& imap) {
  imap.topic("IDLE and quotas")
      .status("IdleStart", &C::IdleStart, {}, withAsync)
      .doc("Starts IDLE in the selected mailbox (RFC 2177); false when the server refuses it.")
      .text("IdleCheck", &C::IdleCheck, {"timeoutMs"}, withAsync)
      .doc(
          "What the server pushed, as XML: <idle> holding <exists>, <expunge>, <recent>, <flags seqnum=\"n\" "
          "uid=\"u\"> with a <flag> for each flag, and <raw> for any other line. Waits up to `timeoutMs` "
          "milliseconds for the first line (0 only looks), then takes what follows at once. A line that has "
          "only partly arrived waits for the next check. Null when the connection fails or the server ends "
          "the "
          "IDLE itself.")
      .status("IdleDone", &C::IdleDone, {}, withAsync)
      .doc("Ends IDLE with DONE; `LastResponse` then holds the lines not yet taken by `IdleCheck`.")
      .text("GetQuotaRoot", &C::GetQuotaRoot, {"mailboxName"}, withAsync)
      .doc(
          "The quota roots of a mailbox and their usage as JSON, such as "
          "{\"QUOTAROOT\":{\"mailbox\":\"INBOX\","
          "\"root\":\"\"},\"QUOTA\":{\"root\":\"\",\"resource\":\"STORAGE\",\"used\":10,\"max\":512}}; "
          "\"{}\" "
          "when the server says NO or BAD, null when no answer came. A name given in double quotes is sent "
          "as "
          "it stands.")
      .text("GetQuota", &C::GetQuota, {"quotaRoot"}, withAsync)
      .doc("The usage and limit of one quota root, as the JSON of `GetQuotaRoot`.")
      .status("SetQuota", &C::SetQuota, {"quotaRoot", "resource", "quota"}, withAsync)
      .doc("Sets the limit of a resource such as \"STORAGE\" (in KiB); false when the server refuses.");
}

}  // namespace

void defineImap(Module& module) {
  auto imap = module.eventClass<C>("Imap")
                  .doc(
                      "An IMAP client (RFC 3501): one session with its connection, login and selected "
                      "mailbox, over TCP, TLS, a proxy or an SSH tunnel.")
                  .logProperties()
                  .heartbeatMs()
                  .percentDoneScale()
                  .abortCurrent()
                  .uncommonOptions()
                  .loadTaskCaller();
  addConnecting(imap);
  addLogin(imap);
  addSession(imap);
  addMailboxes(imap);
  addMessages(imap);
  addIdle(imap);
}

}  // namespace quorvan::js
