/*
 * Registers the FTP client class ClsFtp2 with the JavaScript module under the name `Ftp2`,
 * together with the text that documents its members. defineFtp2 makes one builder and lends it by
 * reference to eight add functions, one for each documentation topic, which chain their entries
 * onto it. An entry ties a script name to a ClsFtp2 member pointer, and the doc call after it
 * describes that entry. No FTP traffic happens here; the bound members do that work when a script
 * uses them. Order matters: a topic call covers the entries that follow it, so moving an entry
 * also moves it to another heading.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_date_time.h"
#include "basics/cls_stream.h"
#include "basics/cls_string_builder.h"
#include "crypto/secure/cls_secure_string.h"
#include "js/classes/connection_members.h"
#include "pki/x509/cls_cert.h"
#include "transfer/ftp/cls_ftp2.h"

namespace quorvan::js {
namespace {

using C = ClsFtp2;

// Binds the address, the login, the time limits, the connect-time switches and the session log. An
// entry with two accessors can be written by a script; one with a getter alone, such as Greeting,
// LoginVerified or LastReply, reports state that the connection sets. Hostname, Username, Password
// and Account have their names wrapped in exact, while ClientIpAddress and the two charset names
// are plain strings, so keep the wrapper when editing those four. The texts name other members in
// backquotes, some bound in other functions (`Ssl`, `Connect`), so a renamed script name has to be
// followed through the texts of the whole file.
void addServer(ClassBuilder<C>& ftp) {
  // The three time limits differ in unit and in reach. ConnectTimeout and ReadTimeout count
  // seconds, IdleTimeoutMs milliseconds, so 60 in the last one means 0.06 seconds. Take the
  // defaults and a server with implicit TLS that accepts the TCP connection and then says nothing:
  // the TCP part ends well inside the 30 seconds, the TLS 1.3 try waits 60,000 ms, the retry
  // without it waits 60,000 ms more, and `Connect` returns after about 120 seconds. With
  // IdleTimeoutMs at 0 the same handshake is bounded by ConnectTimeout instead. ReadTimeout
  // matters only once a data connection is open.
  ftp.topic("The server and the login")
      .property(exact("Hostname"), &C::get_Hostname, &C::put_Hostname)
      .doc(
          "The server's host name or IP address; empty by default. Surrounding blanks, slashes and an "
          "\"ftp:\" "
          "prefix are dropped and the name is kept in lower case, unless it holds non-ASCII letters.")
      .property("Port", &C::get_Port, &C::put_Port)
      .doc("The server's port; 21 by default. 0 and values above 65,535 leave it as it is.")
      .property(exact("Username"), &C::get_Username, &C::put_Username)
      .doc(
          "The login name; \"anonymous\" by default. \"site-auth\" sends SITE AUTH instead of USER and PASS; "
          "an empty name logs in not at all.")
      .property(exact("Password"), &C::get_Password, &C::put_Password)
      .doc(
          "The login password, kept in a wiped buffer and never logged; \"wixe\" by default, for anonymous "
          "logins. An S/KEY challenge (otp-md5, otp-md4, otp-sha1) is answered with the one-time password "
          "computed from it in Windows-1252; a password that Windows-1252 cannot carry whole fails the login "
          "unsent.")
      .property(exact("Account"), &C::get_Account, &C::put_Account)
      .doc("The account sent with ACCT when the server asks for one after PASS; empty by default.")
      .property("Greeting", &C::get_Greeting)
      .doc("The server's greeting, all its lines; empty before a connect.")
      .property("ConnectVerified", &C::get_ConnectVerified)
      .doc("Whether the last connect got a 2xx greeting.")
      .property("LoginVerified", &C::get_LoginVerified)
      .doc("Whether the last login succeeded; setting `Username`, `Password` or `Account` clears it.")
      .property("IsConnected", &C::get_IsConnected)
      .doc("Whether the control connection is still open, tested without sending anything.")
      .property("ConnectFailReason", &C::get_ConnectFailReason)
      .doc(
          "Why the last connect failed: 0 none, the socket layer's codes (2 DNS, 6 time-out, 7 refused...), "
          "the TLS codes from 100, 200 for a greeting that was not 2xx, 201 for a failed AUTH, 301 for a "
          "failed login.")
      .property("ConnectTimeout", &C::get_ConnectTimeout, &C::put_ConnectTimeout)
      .doc(
          "Seconds that a TCP connect may take; 30 by default. While `IdleTimeoutMs` is 0, the TLS "
          "handshake of a connection with `Ssl` ends within it too; otherwise `IdleTimeoutMs` bounds the "
          "handshake, and `ReadTimeout` plays no part in it.")
      .property("ClientIpAddress", &C::get_ClientIpAddress, &C::put_ClientIpAddress)
      .doc("The local address to connect from; empty, the default, lets the system choose.")
      .property("PreferIpv6", &C::get_PreferIpv6, &C::put_PreferIpv6)
      .doc("Whether a host with both kinds of address is reached over IPv6; false by default.")
      .property("IdleTimeoutMs", &C::get_IdleTimeoutMs, &C::put_IdleTimeoutMs)
      .doc(
          "Milliseconds to wait for a reply on the control connection, and for the server to connect in "
          "active mode; 60,000 by default. Each read of a TLS handshake, with `Ssl`, after AUTH TLS or on a "
          "data connection, waits as long, so a server that accepts the connection and stays silent holds a "
          "`Connect` with `Ssl` for twice this (the TLS 1.3 try and the retry without it), whatever "
          "`ConnectTimeout` says.")
      .property("ReadTimeout", &C::get_ReadTimeout, &C::put_ReadTimeout)
      .doc("Seconds that a data connection may stay silent before the transfer fails; 60 by default.")
      .property("AutoFix", &C::get_AutoFix, &C::put_AutoFix)
      .doc(
          "Whether a connect to port 990 uses implicit TLS and one to port 21 does not, whatever `Ssl` says; "
          "true by default.")
      .property("AutoSyst", &C::get_AutoSyst, &C::put_AutoSyst)
      .doc("Whether `Connect` sends SYST after the login; true by default.")
      .property("AutoFeat", &C::get_AutoFeat, &C::put_AutoFeat)
      .doc("Whether `Connect` sends FEAT after the login, to learn what the server offers; true by default.")
      .property("AutoOptsUtf8", &C::get_AutoOptsUtf8, &C::put_AutoOptsUtf8)
      .doc(
          "Whether `Connect` sends \"OPTS UTF8 ON\" when the server announces UTF8, and then sends names in "
          "UTF-8; true by default.")
      .property("CommandCharset", &C::get_CommandCharset, &C::put_CommandCharset)
      .doc(
          "The charset of names in commands and replies: \"ansi\" (Windows-1252), the default, \"utf-8\" or "
          "any charset name. A FEAT reply that lists UTF8 sets \"utf-8\". A command whose name this charset "
          "cannot hold is not sent.")
      .property("DirListingCharset", &C::get_DirListingCharset, &C::put_DirListingCharset)
      .doc("The charset of listing text; \"ansi\" by default, \"utf-8\" once FEAT lists UTF8.")
      .property("LastReply", &C::get_LastReply)
      .doc("The last line of the last reply read on the control connection.")
      .property("KeepSessionLog", &C::get_KeepSessionLog, &C::put_KeepSessionLog)
      .doc("Whether commands and replies are recorded in `SessionLog`; false by default.")
      .property("SessionLog", &C::get_SessionLog)
      .doc(
          "The commands and replies of this connection, while `KeepSessionLog` is on; PASS and ACCT appear "
          "as \"PASS ****\" and \"ACCT ****\".")
      .none("ClearSessionLog", &C::ClearSessionLog)
      .doc("Empties `SessionLog`.");
}

// Binds the ways in which the control connection enters and leaves TLS. They differ in when the
// handshake comes: with Ssl before the greeting, with AuthTls or AuthSsl after the greeting and
// before the login, and with ConvertToTls on a plain connection that is already up. A refused AUTH
// during a connect closes the connection, so the login that would have followed is not sent, and
// `ConnectFailReason` gives 201. ClearControlChannel goes the other way and takes only the control
// connection out of TLS. DataProtection decides separately about the data connections.
void addTls(ClassBuilder<C>& ftp) {
  // AutoFix, bound in addServer and on by default, can overrule Ssl: port 990 gets implicit TLS
  // even with Ssl false, port 21 gets none even with Ssl true, and on a port such as 2121 Ssl
  // decides. For DataProtection, take a TLS control connection whose server refuses PROT P: under
  // "control" the transfer goes on with clear data, under "private" it fails. A caller that must
  // not send file contents unencrypted therefore needs "private", not the default. A word that is
  // none of the three keeps the former value, so a misspelt setting shows only when the property
  // is read back.
  ftp.topic("TLS")
      .property("Ssl", &C::get_Ssl, &C::put_Ssl)
      .doc(
          "Whether the control connection is TLS from its first byte (implicit TLS, port 990); false by "
          "default.")
      .property("AuthTls", &C::get_AuthTls, &C::put_AuthTls)
      .doc(
          "Whether to send \"AUTH TLS\" after the greeting and go on in TLS (explicit TLS); false by "
          "default. "
          "When the server refuses, the connect fails and the connection is closed.")
      .property("AuthSsl", &C::get_AuthSsl, &C::put_AuthSsl)
      .doc("As `AuthTls`, with \"AUTH SSL\"; false by default.")
      .property("DataProtection", &C::get_DataProtection, &C::put_DataProtection)
      .doc(
          "Whether data connections use TLS: \"control\", the default, as the control connection does "
          "(falling back to clear data when the server refuses PROT P); \"private\" always, failing the "
          "transfer when the server refuses; \"clear\" never. Other words leave it as it is.")
      .property("SslServerCertVerified", &C::get_SslServerCertVerified)
      .doc("Whether the control connection's server certificate was verified; false when not connected.");
  // A separate statement, because this is a free function that takes the builder and not a member
  // of the chain. It runs after the topic call above, so what it registers comes under "TLS";
  // placed before that call, its entries would follow those of addServer and come under the server
  // heading. The chain starts again on `ftp` below it and stays in the same topic.
  addTlsMembers(ftp);
  // A certificate requirement acts on a handshake, so it has to be set before `Connect` or
  // ConvertToTls; on a connection that is already in TLS it comes too late for that handshake.
  // ConvertToTls sends AUTH SSL only when AuthSsl is set and AuthTls is not; with both set, AUTH
  // TLS goes out. Its PBSZ 0 comes before PROT P because the FTP security extensions ask for a
  // buffer size before a protection level, even though TLS makes no use of the size. After
  // ClearControlChannel, commands and replies, names and later logins included, travel unencrypted
  // while file contents remain protected.
  ftp.none("SetSslCertRequirement", &C::SetSslCertRequirement, {"reqName", "reqValue"})
      .doc(
          "Makes a TLS handshake fail unless the server's certificate meets a requirement: "
          "`reqName` \"SubjectDN\", \"SubjectCN\", \"IssuerDN\", \"IssuerCN\" or \"SAN\", and "
          "`reqValue` a text that may hold \"*\". A DN is matched as `Cert.SubjectDN` writes it "
          "and as RFC 4514 does, and a distinguished name in either form matches the same name "
          "however it is spelt.")
      .object("GetSslServerCert", &C::GetSslServerCert)
      .doc("The control connection's server certificate; null when the connection is not TLS.")
      .status("SetOption", &C::SetOption, {"option"})
      .doc(
          "\"Microsoft-TLS-1.2-Workaround\" limits the data connections of servers whose greeting names "
          "Microsoft to TLS 1.0 when `SslProtocol` names a range that holds TLS 1.0 and TLS 1.2 (\"TLS 1.0 "
          "or "
          "higher\", \"SSL 3.0 or higher\"), never at the default; \"No-Microsoft-TLS-1.2-Workaround\" ends "
          "it. "
          "False for any other word.")
      .status("ConvertToTls", &C::ConvertToTls, {}, withAsync)
      .doc(
          "Sends AUTH TLS (AUTH SSL when only `AuthSsl` is set) on a plain connection and goes on in TLS, "
          "with PBSZ 0 and PROT P. False when the server refuses or the handshake fails.")
      .status("ClearControlChannel", &C::ClearControlChannel, {}, withAsync)
      .doc(
          "Sends CCC and ends TLS on the control connection, which goes on in the clear; data connections "
          "stay protected. False when the server refuses.");
}

// Binds the choices behind a data connection, which FTP opens apart from the control connection
// for a transfer or a listing. Passive splits the settings in two. While it is true, this end
// connects out, and PassiveUseHostAddr, UseEpsv and AutoSetUseEpsv apply. While it is false, the
// server connects in, the port range and ForcePortIpAddress apply, and `IdleTimeoutMs` limits the
// wait for the server. Over an IPv6 control connection UseEpsv has no say, because PASV and PORT
// can carry only IPv4 addresses; EPSV and EPRT are used there whatever it holds.
void addDataConnections(ClassBuilder<C>& ftp) {
  // A PASV reply ends in six numbers, four for the address and two for the port, the port being
  // the fifth times 256 plus the sixth. A reply ending in 195,80 gives 195 * 256 + 80 = 50,000.
  // With PassiveUseHostAddr on, only that port is taken and the address is the one the control
  // connection already reaches, which helps with a server behind address translation that
  // announces its inner address. An EPSV reply holds a port alone, so that question does not
  // arise. In active mode a range of 50,000 to 50,009 leaves ten local ports, which a firewall can
  // be opened for.
  ftp.topic("Data connections")
      .property("Passive", &C::get_Passive, &C::put_Passive)
      .doc("Whether this end connects to the server for data (PASV or EPSV); true by default.")
      .property("PassiveUseHostAddr", &C::get_PassiveUseHostAddr, &C::put_PassiveUseHostAddr)
      .doc(
          "Whether passive connections go to the control connection's server address instead of the one in "
          "the PASV reply; true by default. A private address from a server reached at a public one is never "
          "used.")
      .property("AutoSetUseEpsv", &C::get_AutoSetUseEpsv, &C::put_AutoSetUseEpsv)
      .doc(
          "Whether a FEAT reply that lists EPSV sets `UseEpsv`, unless the application set it; false by "
          "default.")
      .property("UseEpsv", &C::get_UseEpsv, &C::put_UseEpsv)
      .doc(
          "Whether passive data connections use EPSV instead of PASV; false by default. IPv6 control "
          "connections use EPSV, and EPRT in active mode, always.")
      .property("ActivePortRangeStart", &C::get_ActivePortRangeStart, &C::put_ActivePortRangeStart)
      .doc("The first local port for active data connections; 0, the default, lets the system choose.")
      .property("ActivePortRangeEnd", &C::get_ActivePortRangeEnd, &C::put_ActivePortRangeEnd)
      .doc("The last local port for active data connections; 0 by default.")
      .property("ForcePortIpAddress", &C::get_ForcePortIpAddress, &C::put_ForcePortIpAddress)
      .doc(
          "The address announced by PORT or EPRT; empty, the default, for the control connection's local "
          "address, \"control\" for its remote one.");
  // The entries of this and the three calls below join the "Data connections" topic begun above,
  // as no other topic call comes between. Keep the calls inside this function, or start a topic
  // where they move to; otherwise they appear under whatever heading was opened last.
  addSocksProperties(ftp);
  // An HTTP proxy is not the FTP proxy of addConnecting. `ProxyHostname`, `ProxyPort`,
  // `ProxyUsername`, `ProxyPassword` and `ProxyMethod` describe a proxy that itself speaks FTP and
  // is told the target through login commands, so the names and texts of the two groups must stay
  // easy to tell apart.
  addHttpProxyProperties(ftp);
  addSocketBufferProperties(ftp);
  // Limits belong here, measurements elsewhere: the rates that a transfer reaches are read through
  // `DownloadTransferRate` and `UploadTransferRate` in addTransfers, which have a getter only and
  // so cannot be used to set a limit.
  addThrottleProperties(ftp);
}

// Binds the life of a session, from connect to QUIT, and the FTP proxy. `Connect` equals
// ConnectOnly followed by LoginAfterConnectOnly; the split gives a script a point between greeting
// and login, for instance to read `Greeting` or to call `ConvertToTls` before the password goes
// out. After a false result, `ConnectFailReason` tells the stage: below 100 the network, from 100
// TLS, 200 the greeting, 201 a failed AUTH, 301 the login. Disconnect returns true in any case, so
// its result tells nothing about whether the server answered QUIT. CheckConnection and
// `IsConnected` give the same answer, one as a method and one as a property.
void addConnecting(ClassBuilder<C>& ftp) {
  // Setting ProxyHostname alone changes nothing, since ProxyMethod 0 means no proxy. The numbers
  // choose how names are packed into the login. With user u1, proxy user p1 and host h1, method 2
  // sends USER u1@h1, method 4 USER u1@h1 p1, method 6 USER p1@h1 and method 8 USER u1@p1@h1.
  // DetermineProxyMethod tries 3 first, does not try 9, and leaves what it found in ProxyMethod,
  // so it changes the object; DetermineSettings puts its settings back and only reports. Both make
  // real logins, so they take time and show up at the server as several sessions.
  ftp.topic("Connecting")
      .status("Connect", &C::Connect, {}, withAsync)
      .doc(
          "Connects to `Hostname`, upgrades to TLS as `Ssl`, `AuthTls` and `AuthSsl` say, logs in, and sends "
          "SYST, FEAT and OPTS UTF8 ON as `AutoSyst`, `AutoFeat` and `AutoOptsUtf8` say. False when the "
          "connect or the login fails; `ConnectFailReason` says why.")
      .status("ConnectOnly", &C::ConnectOnly, {}, withAsync)
      .doc("As `Connect`, without the login; `LoginAfterConnectOnly` completes it.")
      .status("LoginAfterConnectOnly", &C::LoginAfterConnectOnly, {}, withAsync)
      .doc("Logs in on a connection made by `ConnectOnly`, with the commands that `Connect` sends after it.")
      .property(exact("ProxyHostname"), &C::get_ProxyHostname, &C::put_ProxyHostname)
      .doc(
          "The FTP proxy to log in through, used when `ProxyMethod` is not 0; kept in lower case without a "
          "scheme or slashes.")
      .property("ProxyPort", &C::get_ProxyPort, &C::put_ProxyPort)
      .doc("The FTP proxy's port; 21 by default.")
      .property(exact("ProxyUsername"), &C::get_ProxyUsername, &C::put_ProxyUsername)
      .doc("The login name at the FTP proxy; empty by default.")
      .property(exact("ProxyPassword"), &C::get_ProxyPassword, &C::put_ProxyPassword)
      .doc("The password at the FTP proxy, kept in a wiped buffer and never logged; empty by default.")
      .property("ProxyMethod", &C::get_ProxyMethod, &C::put_ProxyMethod)
      .doc(
          "How the FTP proxy is told the server: 0, the default, for no proxy; 1 SITE host; 2 USER "
          "user@host; 3 a proxy login, then USER user@host; 4 USER user@host proxyuser with the proxy "
          "password "
          "in ACCT; 5 a proxy login, then OPEN host; 6 USER proxyuser@host; 7 a proxy login, then SITE "
          "host:port; 8 USER user@proxyuser@host with PASS pass@proxypass; 9 a proxy login, then the user's. "
          "Negative values leave it as it is. With 1 to 8, a `Hostname` that holds CR, LF or NUL "
          "percent-encoded fails the connect and the login before anything is sent.")
      .count("DetermineProxyMethod", &C::DetermineProxyMethod, {}, withAsync)
      .doc(
          "Tries the proxy methods 3, 1, 2, 4, 5, 6, 7 and 8 in turn and returns the first that logs in, "
          "leaving it in `ProxyMethod`; 0 when none works, -1 when the proxy cannot be reached.")
      .text("DetermineSettings", &C::DetermineSettings, {}, withAsync)
      .doc(
          "Tries plain, AUTH TLS, AUTH SSL and implicit TLS on ports 21 and 990, passive and active, each "
          "with "
          "a connect, a login and a listing, and returns an XML report with one `result` element "
          "(\"Success\" "
          "or \"Failed\") for each. The settings are put back afterwards.")
      .status("Disconnect", &C::Disconnect, {}, withAsync)
      .doc("Sends QUIT, unless the server has closed the connection already, and closes it; always true.")
      .status("CheckConnection", &C::CheckConnection, {}, withAsync)
      .doc("Whether the control connection is still open, tested without sending anything.");
}

// Binds calls that mostly map to one FTP command or a short fixed sequence. The kind of entry
// tells how failure shows: a status gives false, a text gives null. Quote and SendCommand send the
// same line but judge it differently: on a 550 reply Quote returns false, while SendCommand
// returns the reply text, and null there means that no reply came or that the line was not sent.
// CR, LF and NUL are refused before sending because FTP ends a command at the line break, so a
// name holding one would be read by the server as the start of another command.
void addCommands(ClassBuilder<C>& ftp) {
  // Choose the type before the mode: SetTypeAscii and SetTypeBinary both send MODE S when MODE Z
  // is on, so calling one after SetModeZ switches compression off again. HasModeZ rests on a FEAT
  // reply, so it tells nothing useful before `Connect` with `AutoFeat`, or Feat, has run.
  // RenameRemoteFile checks both names before RNFR, so a bad new name cannot leave the server
  // waiting for an RNTO. GetCurrentRemoteDir halves doubled quotes: the reply 257 "/a""b" gives
  // /a"b. ChangeRemoteDir tries "/pub" and, after a 550, "pub", which the server reads relative to
  // the current folder.
  ftp.topic("Commands")
      .status("ChangeRemoteDir", &C::ChangeRemoteDir, {exact("remoteDirPath")}, withAsync)
      .doc(
          "Sends CWD. A path with a leading \"/\" refused with 550 is tried once more without it; no folder "
          "that a walk or a listing names is. False when "
          "the server refuses, and before anything is sent when the path holds CR, LF or NUL.")
      .status("CreateRemoteDir", &C::CreateRemoteDir, {exact("remoteDirPath")}, withAsync)
      .doc("Sends MKD; a reply saying that the directory already exists is a success.")
      .status("RemoveRemoteDir", &C::RemoveRemoteDir, {exact("remoteDirPath")}, withAsync)
      .doc("Sends RMD. False when the server refuses.")
      .status("DeleteRemoteFile", &C::DeleteRemoteFile, {exact("remoteFilePath")}, withAsync)
      .doc("Sends DELE with the path exactly as given. False when the server refuses.")
      .status("RenameRemoteFile", &C::RenameRemoteFile,
              {exact("existingRemoteFilePath"), exact("newRemoteFilePath")}, withAsync)
      .doc(
          "Sends RNFR and, when the server accepts it, RNTO. False when either is refused, and before RNFR "
          "when either name holds a CR, LF or NUL, or would in the bytes of the `CommandCharset`.")
      .text("GetCurrentRemoteDir", &C::GetCurrentRemoteDir, {}, withAsync)
      .doc(
          "The remote directory that PWD names, a doubled quote in it read as one; null when the reply holds "
          "no quoted path that can be read without doubt (a quote that neither doubles one nor ends the "
          "name, "
          "or another quote after the name).")
      .status("Quote", &C::Quote, {exact("cmd")}, withAsync)
      .doc(
          "Sends `cmd` as one command line, blanks at its ends dropped; true for a 2xx reply. A CR, LF or "
          "NUL "
          "anywhere in it, at either end too, fails the call unsent.")
      .text("SendCommand", &C::SendCommand, {exact("cmd")}, withAsync)
      .doc(
          "Sends `cmd` as one command line and returns the whole reply, whatever its code; null when none "
          "came, and null before anything is sent when it holds CR, LF or NUL anywhere, at either end too. "
          "\"NextDownloadStartLoc N\" sends nothing: the next download starts at byte N.")
      .status("Site", &C::Site, {exact("siteCommand")}, withAsync)
      .doc("Sends SITE with `siteCommand`; true for a 2xx reply.")
      .text("Stat", &C::Stat, {}, withAsync)
      .doc("The reply to STAT; null when it is not 2xx.")
      .text("Syst", &C::Syst, {}, withAsync)
      .doc("The reply to SYST after its code, such as \"UNIX Type: L8\"; null when it is not 2xx.")
      .text("Feat", &C::Feat, {}, withAsync)
      .doc(
          "The reply to FEAT, which also sets what the object knows of the server's features; null when not "
          "2xx.")
      .status("Noop", &C::Noop, {}, withAsync)
      .doc("Sends NOOP; true for a 2xx reply.")
      .status("SetTypeAscii", &C::SetTypeAscii, {}, withAsync)
      .doc("Sends TYPE A, and makes later transfers use it; ends MODE Z with MODE S.")
      .status("SetTypeBinary", &C::SetTypeBinary, {}, withAsync)
      .doc("Sends TYPE I, and makes later transfers use it, the default; ends MODE Z with MODE S.")
      .status("SetModeZ", &C::SetModeZ, {}, withAsync)
      .doc(
          "Sends MODE Z, after which transfers and listings are deflated (zlib) on the data connection, "
          "until "
          "`SetTypeAscii` or `SetTypeBinary`. False when the server refuses; `HasModeZ` tells whether it "
          "offers "
          "it.")
      .property("HasModeZ", &C::get_HasModeZ)
      .doc("Whether the FEAT reply listed MODE Z.")
      .none("SleepMs", &C::SleepMs, {"milliseconds"})
      .doc("Waits `milliseconds` milliseconds in this thread.")
      .status("SetSecurePassword", &C::SetSecurePassword, {"password"})
      .doc("Takes the login password from a `SecureString`, without it ever being a plain string.")
      .status("SetRemoteFileDt", &C::SetRemoteFileDt, {"dt", exact("remoteFilename")}, withAsync)
      .doc("As `SetRemoteFileDateTimeStr`, with the time of a date object.")
      .status("SetRemoteFileDateTimeStr", &C::SetRemoteFileDateTimeStr,
              {exact("dateTimeStr"), exact("remoteFilename")}, withAsync)
      .doc(
          "Sets a remote file's modification time from an RFC 822 date, with MFMT when the server offers it, "
          "else MDTM with a time or SITE UTIME. False when the date cannot be read or the server refuses.");
}

// Binds uploads and downloads between the server and files, byte buffers, string builders, plain
// text and streams. Argument order varies: GetFile takes the remote path first, PutFile the local
// one, PutFileBd the data first and PutFileFromBinaryData the remote path first; the names in
// braces have to keep the order of the bound method. Failure shows in different ways too. GetFile
// leaves the old local file in place, the text getters return null, but GetRemoteFileBinaryData
// hands back the bytes that came, so a caller must look at `LastMethodSuccess` and not at the
// length. Text that the charset cannot carry stops PutFileFromTextData before anything is sent.
void addTransfers(ClassBuilder<C>& ftp) {
  // RestartNext and AllocateSize serve one transfer and are then reset, so set them again for the
  // next. With RestartNext, a local copy of 400 bytes and a remote file of 1,000, GetFile sends
  // REST 400 and fetches the last 600; a local copy of 1,200 bytes fails instead, and both files
  // stay as they are. LargeFileUpload of 2,500 bytes with a chunkSize of 1,000 sends 1,000 by
  // STOR, then 1,000 and 500 by APPE. AsyncBytesReceived keeps only the low 32 bits: after
  // 5,000,000,000 bytes it shows 5,000,000,000 - 4,294,967,296 = 705,032,704, so large transfers
  // need AsyncBytesReceived64.
  ftp.topic("Transfers")
      .property("RestartNext", &C::get_RestartNext, &C::put_RestartNext)
      .doc(
          "Makes the next `GetFile` resume after the bytes of the local file (REST), or the next upload "
          "after "
          "the bytes the server has (SIZE, then APPE); cleared by that transfer. A copy longer than the "
          "file it would continue fails the transfer, saying which side is longer, and neither file "
          "changes. False by default.")
      .property("AllocateSize", &C::get_AllocateSize, &C::put_AllocateSize)
      .doc("When not 0, the next upload first sends ALLO with it; the upload sets it back to 0.")
      .property("AutoGetSizeForProgress", &C::get_AutoGetSizeForProgress, &C::put_AutoGetSizeForProgress)
      .doc(
          "Whether a download asks for the file's size first, and an upload walk sizes its local tree first, "
          "so that `PercentDone` can be reported; false by default.")
      .property("ProgressMonSize", &C::get_ProgressMonSize, &C::put_ProgressMonSize)
      .doc(
          "The size to report `PercentDone` against when the server names none; 0 by default, -1 above 2 "
          "GiB.")
      .property("ProgressMonSize64", &C::get_ProgressMonSize64, &C::put_ProgressMonSize64)
      .doc("As `ProgressMonSize`, in 64 bits. It serves progress only; a download is always read to its end.")
      .property("AutoXcrc", &C::get_AutoXcrc, &C::put_AutoXcrc)
      .doc(
          "Whether an upload is checked with XCRC when the server offers it: the CRC-32 of the whole file "
          "must match. Appends are not checked. False by default.")
      .property("CrlfMode", &C::get_CrlfMode, &C::put_CrlfMode)
      .doc(
          "How ASCII-mode downloads end their lines: 0 as received, the default; 1 CRLF; 2 LF; 3 CR. Other "
          "values set 0.")
      .property("LargeFileMeasures", &C::get_LargeFileMeasures, &C::put_LargeFileMeasures)
      .doc(
          "Whether a long transfer sends NOOP on the control connection each minute, so that a firewall does "
          "not close it; false by default.")
      .property("DownloadTransferRate", &C::get_DownloadTransferRate)
      .doc("Bytes per second of the current or last download.")
      .property("UploadTransferRate", &C::get_UploadTransferRate)
      .doc("Bytes per second of the current or last upload.")
      .property("AsyncBytesReceived", &C::get_AsyncBytesReceived)
      .doc("`AsyncBytesReceived64`, its low 32 bits.")
      .property("AsyncBytesSent", &C::get_AsyncBytesSent)
      .doc("`AsyncBytesSent64`, its low 32 bits.")
      .property("PartialTransfer", &C::get_PartialTransfer)
      .doc("Whether the last download stopped before its end.")
      .property("AsyncBytesReceived64", &C::get_AsyncBytesReceived64)
      .doc("The bytes received by the current or last download.")
      .property("AsyncBytesSent64", &C::get_AsyncBytesSent64)
      .doc("The bytes sent by the current or last upload.")
      .status("GetFile", &C::GetFile, {exact("remoteFilePath"), "localFilePath"}, withAsync)
      .doc(
          "Downloads a remote file to a local file, which is replaced only once the whole file has come and "
          "the server said so. With `RestartNext` the download resumes at the end of the local file. The "
          "local file takes the server's MDTM time. A symbolic link at `localFilePath` is followed, as any "
          "path of the caller's is: it stays, and the file it names takes the download (one that leads "
          "nowhere is replaced). False "
          "when anything fails.")
      .status("GetFileBd", &C::GetFileBd, {exact("remoteFilePath"), "binData"}, withAsync)
      .doc("Downloads a remote file, appending its bytes to `binData`.")
      .status("GetFileSb", &C::GetFileSb, {exact("remoteFilePath"), "charset", "sb"}, withAsync)
      .doc(
          "Downloads a remote file and appends it to `sb`, decoded from `charset`. False, with `sb` "
          "unchanged, "
          "when the bytes are not all text in `charset`; the log names the charset.")
      .bytes("GetRemoteFileBinaryData", &C::GetRemoteFileBinaryData, {exact("remoteFilePath")}, withAsync)
      .doc("Downloads a remote file into memory; what came, with `LastMethodSuccess` false, after a failure.")
      .text("GetRemoteFileTextData", &C::GetRemoteFileTextData, {exact("remoteFilePath")}, withAsync)
      .doc(
          "Downloads a remote file as text in Windows-1252; null on failure, and for bytes that are not "
          "text in Windows-1252 (81, 8D, 8F, 90 and 9D), with a log line naming the charset.")
      .text("GetRemoteFileTextC", &C::GetRemoteFileTextC, {exact("remoteFilePath"), "charset"}, withAsync)
      .doc(
          "Downloads a remote file as text decoded from `charset`; NUL characters become blanks. Null on "
          "failure, and when the bytes are not all text in `charset` (the log names the charset).")
      .status("PutFile", &C::PutFile, {"localFilePath", exact("remoteFilePath")}, withAsync)
      .doc(
          "Uploads a local file with STOR. With `RestartNext` the upload resumes after the bytes that the "
          "server has; without a SIZE answer it starts again. True only after the whole file was sent and "
          "the server answered 2xx; a regular file whose size changed, or that was written, while it was "
          "sent "
          "fails the call with a log line.")
      .status("PutFileBd", &C::PutFileBd, {"binData", exact("remoteFilePath")}, withAsync)
      .doc("Uploads the bytes of `binData` with STOR.")
      .status("PutFileFromBinaryData", &C::PutFileFromBinaryData, {exact("remoteFilePath"), "content"},
              withAsync)
      .doc("Uploads `content` with STOR.")
      .status("PutFileFromTextData", &C::PutFileFromTextData,
              {exact("remoteFilePath"), content("textData"), "charset"}, withAsync)
      .doc(
          "Uploads `textData` encoded in `charset`, without a byte-order mark, with STOR. False, with "
          "nothing "
          "sent, when `charset` cannot carry every character of the text; the log names the charset.")
      .status("PutFileSb", &C::PutFileSb, {"sb", "charset", "includeBom", exact("remoteFilePath")}, withAsync)
      .doc(
          "Uploads the text of `sb` encoded in `charset`, after its byte-order mark when `includeBom` is "
          "set.")
      .status("AppendFile", &C::AppendFile, {"localFilePath", exact("remoteFilePath")}, withAsync)
      .doc(
          "Appends a local file to a remote one with APPE; a regular file whose size changed, or that was "
          "written, while it was sent fails the call with a log line.")
      .status("AppendFileFromBinaryData", &C::AppendFileFromBinaryData, {exact("remoteFilePath"), "content"},
              withAsync)
      .doc("Appends `content` to a remote file with APPE.")
      .status("AppendFileFromTextData", &C::AppendFileFromTextData,
              {exact("remoteFilePath"), content("textData"), "charset"}, withAsync)
      .doc(
          "Appends `textData` encoded in `charset` to a remote file with APPE. False, with nothing sent, "
          "when "
          "`charset` cannot carry every character of the text; the log names the charset.")
      .status("GetFileToStream", &C::GetFileToStream, {exact("remoteFilePath"), "toStream"}, withAsync)
      .doc("Downloads a remote file into a `Stream`, which ends when the download does.")
      .status("LargeFileUpload", &C::LargeFileUpload, {"localPath", exact("remotePath"), "chunkSize"},
              withAsync)
      .doc(
          "Uploads a local file in pieces of `chunkSize` bytes, the first with STOR and the rest with APPE, "
          "each on its own data connection, cut from the bytes the file holds, whatever size it claims (a "
          "file of /proc says 0). An empty file is stored empty; a file that changes its size meanwhile "
          "fails. With `RestartNext` it goes on after what the server has.")
      .text("GetSizeStrByName", &C::GetSizeStrByName, {exact("remoteFilePath")}, withAsync)
      .doc("`GetSizeByName64` as decimal text; null when the size is not known.")
      .signedCount("GetSizeByName64", &C::GetSizeByName64, {exact("remoteFilePath")})
      .doc("A remote file's size in bytes, from the cached listing or SIZE; -1 when it is not known.")
      .signedCount("GetSizeByName", &C::GetSizeByName, {exact("remoteFilePath")}, withAsync)
      .doc("As `GetSizeByName64`; -1 also for a size of 2 GiB or more.");
}

// Binds the queries on a remote folder. Those that take an index share one cached listing of
// ListPattern: the first query after the cache went stale fetches it, and later ones answer from
// it without a new listing. Changing ListPattern or calling ClearDirCache makes it stale, which is
// how a script sees what another client has changed meanwhile. An index has a meaning only within
// one listing, so do not keep one across either step. GetTextDirListing, GetXmlDirListing and
// NlstXml take a pattern of their own instead of ListPattern. `GetSizeByName64` in addTransfers
// reads the cached listing as well.
void addListings(ClassBuilder<C>& ftp) {
  // Indexes run from 0, so a GetDirCount of 3 allows 0, 1 and 2. Test for -1 before looping: a
  // loop up to the count runs zero times for a failure just as for an empty folder, which gives 0.
  // For GetOwner and GetGroup, empty means that the listing had no such column, null that no entry
  // has this index. GetSize gives -1 for 2,147,483,648 bytes, where GetSize64 still gives the
  // number. NLST returns names only, so GetIsDirectory has to try CWD on an entry; over a long
  // NLST listing that costs several commands an entry. AllowMlsd can turn false without the script
  // setting it.
  ftp.topic("Listings")
      .property(exact("ListPattern"), &C::get_ListPattern, &C::put_ListPattern)
      .doc(
          "The pattern that the index queries list with, blanks at its ends dropped; \"*\" by default. A "
          "pattern that holds a blank is matched here in a listing of its folder. A change makes the cache "
          "stale.")
      .property("AllowMlsd", &C::get_AllowMlsd, &C::put_AllowMlsd)
      .doc(
          "Whether listings use MLSD when the server offers it; true by default, false after MLSD was "
          "refused.")
      .property("PreferNlst", &C::get_PreferNlst, &C::put_PreferNlst)
      .doc("Whether listings use NLST instead of LIST; false by default.")
      .signedCount("GetDirCount", &C::GetDirCount, {}, withAsync)
      .doc(
          "The number of entries in the listing of `ListPattern`, fetched when the cache is stale; -1 on "
          "failure, as when the pattern's folder is not there or the server refuses its listing (an empty "
          "folder that exists counts 0).")
      .text("GetFilename", &C::GetFilename, {"index"}, withAsync)
      .doc("The name of the entry at `index` (from 0); null when there is none.")
      .status("GetIsDirectory", &C::GetIsDirectory, {"index"}, withAsync)
      .doc(
          "Whether the entry at `index` is a directory. An NLST entry is tried with CWD, and the directory "
          "that PWD named is entered again after it.")
      .status("GetIsSymbolicLink", &C::GetIsSymbolicLink, {"index"}, withAsync)
      .doc("Whether the entry at `index` is a symbolic link.")
      .text("GetOwner", &C::GetOwner, {"index"}, withAsync)
      .doc(
          "The owner of the entry at `index`; empty when the listing names none, null when there is no "
          "entry.")
      .text("GetGroup", &C::GetGroup, {"index"}, withAsync)
      .doc(
          "The group of the entry at `index`; empty when the listing names none, null when there is no "
          "entry.")
      .text("GetPermissions", &C::GetPermissions, {"index"}, withAsync)
      .doc("The permissions of the entry at `index` as listed, such as \"-rw-r--r--\" or MLSD's \"adfrw\".")
      .text("GetPermType", &C::GetPermType, {"index"}, withAsync)
      .doc("How `GetPermissions` is written: \"unix\", \"mlsd\", \"openvms\", \"netware\", or empty.")
      .signedCount("GetSize64", &C::GetSize64, {"index"})
      .doc("The size in bytes of the entry at `index`; -1 when there is none.")
      .signedCount("GetSize", &C::GetSize, {"index"}, withAsync)
      .doc("As `GetSize64`; -1 also for a size of 2 GiB or more.")
      .text("GetSizeStr", &C::GetSizeStr, {"index"}, withAsync)
      .doc("`GetSize64` as decimal text; null when there is no entry.")
      .object("GetLastModDt", &C::GetLastModDt, {"index"}, withAsync)
      .doc("The modification time of the entry at `index` as a date object in local time; null when none.")
      .object("GetCreateDt", &C::GetCreateDt, {"index"}, withAsync)
      .doc("The creation time of the entry at `index` (its modification time when the listing has none).")
      .text("GetCreateTimeStr", &C::GetCreateTimeStr, {"index"}, withAsync)
      .doc("`GetCreateDt` as an RFC 822 date; null when there is no entry.")
      .object("GetCreateDtByName", &C::GetCreateDtByName, {exact("filename")}, withAsync)
      .doc("The creation time of the entry called `filename`; null when there is none.")
      .text("GetCreateTimeByNameStr", &C::GetCreateTimeByNameStr, {exact("filename")}, withAsync)
      .doc("`GetCreateDtByName` as an RFC 822 date.")
      .object("GetLastModDtByName", &C::GetLastModDtByName, {exact("filename")}, withAsync)
      .doc(
          "The modification time of a remote file: MDTM's when the server offers it, else the listing's; "
          "null "
          "when neither knows it.")
      .text("GetLastModifiedTimeByNameStr", &C::GetLastModifiedTimeByNameStr, {exact("filename")}, withAsync)
      .doc("`GetLastModDtByName` as an RFC 822 date.")
      .text("GetLastModifiedTimeStr", &C::GetLastModifiedTimeStr, {"index"}, withAsync)
      .doc("The modification time of the entry at `index` as an RFC 822 date in local time; null when none.")
      .text("GetTextDirListing", &C::GetTextDirListing, {exact("pattern")}, withAsync)
      .doc(
          "The text of a LIST (NLST with `PreferNlst`) of `pattern`, unparsed; null on failure, as when the "
          "server refuses the listing of the pattern with 550, or where an empty answer came for a pattern "
          "whose folder the server will not enter (CWD). A server that drops the pattern (BSD-44) "
          "lists the pattern's whole folder here.")
      .text("GetXmlDirListing", &C::GetXmlDirListing, {exact("pattern")}, withAsync)
      .doc(
          "The listing of `pattern` as XML: a `remoteDir` element holding `dir` and `file` elements with "
          "names, sizes and local times. Null on failure.")
      .text("NlstXml", &C::NlstXml, {exact("pattern")}, withAsync)
      .doc(
          "The names of an NLST of `pattern` as XML, one `e` element each under `nlst`; null on failure. A "
          "pattern that matches nothing gives an empty `nlst` at every server. Blanks at the ends of the "
          "pattern and of each name are dropped.")
      .none("ClearDirCache", &C::ClearDirCache)
      .doc("Makes the next index query fetch the listing again.");
}

// Binds the operations on whole folders, which start from the current remote directory, so
// `ChangeRemoteDir` picks the tree. False does not mean that nothing happened: several walks pass
// over an entry, log its name and go on with the rest. The mode numbers of the two directions
// agree from 0 to 3 and then part. "Missing or of another size" is 5 in SyncLocalTree and 4 in
// SyncRemoteTree, and "missing, newer or of another size" is 6 and 5, so a mode of 5 passed from
// one to the other selects different files. SyncRemoteTree2 uses the numbers of SyncRemoteTree.
void addTrees(ClassBuilder<C>& ftp) {
  // MGetFiles maps the characters :"|<>?* to "_", so remote files "a:b" and "a?b" both become
  // "a_b": the first is saved, the second passed over, and the result is -1 although one file
  // came. DownloadTree adds to SyncedFiles while the synchronisations empty it, so a script that
  // wants one run's list clears it before DownloadTree. In a plan, commas separate fields, hence a
  // file "a,b.txt" is written "a\,b.txt". SyncDeleteRemote stops when localRoot does not exist,
  // because against a missing folder every remote file would count as lacking and the whole tree
  // would go.
  ftp.topic("Trees and synchronisation")
      .status("DownloadTree", &C::DownloadTree, {"localRoot"}, withAsync)
      .doc(
          "Downloads the current remote directory and everything below it into `localRoot`, each listed "
          "name saved as it stands, names of blanks too, and those that begin with a dot where the server "
          "lists them for \"LIST -a\" (without MLSD each folder is so listed, as by `DeleteTree`); where a "
          "folder's listing of Unix form may have hidden some (an empty one takes the form of the session's "
          "earlier listings, or else of the system name that SYST gives), the server's \"NLST .*\" there "
          "must name none it left out (a "
          "link's line counts for each name it may be read as), or the result is false. An NLST that fails "
          "makes the result false too, as the walk cannot tell, but at a server that does not implement it "
          "(500 or 502 to NLST itself, with no 150 before it) the walk goes on with what the listing shows, "
          "and the log says so; a 550 names no "
          "file. A 4xx to \"LIST -a\", or a failure of its transfer after 150, is asked once more and then "
          "fails the walk. A name "
          "that cannot be a local one (empty, \".\", "
          "\"..\", or holding \"/\" or NUL), one with CR or LF that no command can carry, a name listed "
          "twice and a file that the server refuses are passed over and named in the log; the walk goes on, "
          "but the result is false. Trees deeper than 64 directories are not walked. A symbolic link at a "
          "saved name is replaced by the file; a pipe, a socket or a device there is never written into, "
          "with `RestartNext` too, and fails the walk; a folder link on the way fails the walk in every "
          "mode, with nothing written through it or read through it. A remote link is never entered: "
          "after MLSD, which may list a link by what it leads to, a folder is not entered where the "
          "folder's LIST shows it as a link or a file (under any reading of a line that holds \" -> \", "
          "where no folder's own line names it), "
          "nor where MLSD itself calls it a link; one that LIST shows in no Unix form cannot be told from a "
          "link, is not entered, and makes the result false with its name in the log. "
          "However the walk ends "
          "(done, failed, aborted, or stopped by a callback that throws), the current remote directory is "
          "again the one it began in; without a control connection the log says that it could not go back.")
      .text("DirTreeXml", &C::DirTreeXml, {}, withAsync)
      .doc(
          "The tree below the current remote directory as XML: `dirTree` holding `file` elements (with `sz` "
          "and `dt`) and nested `dir` elements (with `name`). Null on failure. Its folders are listed, and "
          "their hidden names checked, as by `DownloadTree`, and it ends in the remote directory it began "
          "in, as `DownloadTree` does.")
      .status("PutTree", &C::PutTree, {"localDir"}, withAsync)
      .doc(
          "Uploads the local tree `localDir` below the current remote directory, creating its directories. "
          "Links to directories are not followed. A file refused with 550, a file that cannot be read, a "
          "file or folder whose name holds CR or LF, which no command can carry, and a local folder that "
          "cannot be listed are passed over and named in the log, and make the result false; pipes, "
          "sockets and devices are passed over. However the walk ends, the current remote directory is "
          "again the one it began in, as with `DownloadTree`; on a WS_FTP server it stays where it ends.")
      .text("CreatePlan", &C::CreatePlan, {"localDir"}, withAsync)
      .doc(
          "The plan of `PutTree` without uploading anything: lines \"c,\" (change to a remote directory), "
          "\"d,\" (create one) and \"p,\" (upload a local file under a name), with commas in names written "
          "\"\\,\". Null when a file cannot be read or a local folder cannot be listed; the log names each.")
      .status("PutPlan", &C::PutPlan, {noNul("plan"), "alreadyDoneFilename"}, withAsync)
      .doc(
          "Carries out a plan of `CreatePlan`. Each line done is added to the file `alreadyDoneFilename` "
          "(when not empty), and a later run passes over those lines, so that a failed run can be repeated. "
          "`PercentDone` counts the plan's lines. False when a step fails or the run is aborted, and before "
          "anything is sent when a line holds a CR that does not end it, or a command that could not be "
          "sent (a CR, LF or NUL in the bytes of the `CommandCharset`, or a character it cannot hold).")
      .status("DeleteTree", &C::DeleteTree, {}, withAsync)
      .doc(
          "Deletes every file and directory below the current remote directory, which stays, and is the "
          "current one again however the walk ends, as with `DownloadTree`. Names that begin with a dot "
          "are deleted too: without MLSD each folder is listed by \"LIST -a\" and its name (\"-a .\", "
          "\"-a ./sub\"), taken for every name only where the names it lists hold \".\" itself or a name "
          "that "
          "begins with a dot, not where it names only the argument (vsftpd, proftpd and pure-ftpd hide such "
          "names from LIST), nor where the current folder holds a name beginning with \"-a\" that a server "
          "could have listed for it (unless the answer holds \".\" and the server's plain listings do not). "
          "A 4xx to \"LIST -a\" is asked once more and then fails the walk. False when any fails, when the "
          "server refuses to remove "
          "a folder, which then still holds something, and when the current folder's listing may have hidden "
          "names and the server's NLST of \".*\" after the walk still names some. A link is removed by DELE "
          "and never "
          "entered; after MLSD each folder is listed again by LIST before the walk deletes anything in it, "
          "and what LIST shows as a link or a file is not entered but goes by DELE (pyftpdlib's MLSD lists a "
          "link to \"..\" as a folder; proftpd's leaves out a link that leads nowhere or out of its root); "
          "a folder that MLSD names and LIST shows in no Unix form cannot be told from a link and fails the "
          "walk, with its name in the log, before anything beside it is deleted. Where the server will not "
          "remove a folder, what that folder's NLST names that no listing did goes by DELE and the folder is "
          "removed again (proftpd's LIST leaves out links to \".\" and \"..\"); the current folder's NLST "
          "is looked at the same way.")
      .signedCount("MGetFiles", &C::MGetFiles, {exact("remotePattern"), "localDir"}, withAsync)
      .doc(
          "Downloads the files that the listing of `remotePattern` names into `localDir`, each under the "
          "last part of its name, with the characters :\"|<>?* made \"_\". A file whose local name this "
          "call has already saved is logged and passed over, not saved over the first. A symbolic link at "
          "a saved name is replaced by the file, not written through; a pipe, a socket or a device there "
          "is never written into, with `RestartNext` too, and fails its file. The number "
          "downloaded, or -1 when one fails or is passed over. The pattern's folder is listed by LIST or "
          "MLSD, with `PreferNlst` too, and its names matched here as the servers' glob matches them (`*`, "
          "`?`, `[...]`, `[!...]`, `\\`); a wildcard in the folder part is matched level by level, and a "
          "listed folder's name is never read again as a pattern. A name that starts with a dot is taken "
          "only by a pattern that starts with one, and \".\" and \"..\" by none; for such a level, a "
          "folder is listed by \"LIST -a\" where the server takes it; a folder level never enters a "
          "link, as the tree walks do not. A pattern whose folder is a file fails. Only files the whole "
          "pattern matches, at the place it names, are fetched, each once. A symbolic link in the listing "
          "is fetched where it names a file; one that the server will not send is passed over where the "
          "server enters it (a folder, or \".\") or gives it no size (it leads nowhere).")
      .signedCount("MPutFiles", &C::MPutFiles, {"pattern"}, withAsync)
      .doc(
          "Uploads the local files that `pattern` (a directory, or a path ending in a pattern such as "
          "\"dir/*.txt\") names into the current remote directory. The number uploaded, or -1 when one is "
          "not: a file that the server refuses with 550 is passed over and the others still go, and any "
          "other failure stops the call; the log gives the number sent as `numFilesSent`. `PercentDone` "
          "counts the bytes of all the files.")
      .signedCount("DeleteMatching", &C::DeleteMatching, {exact("remotePattern")}, withAsync)
      .doc(
          "Deletes the files that `remotePattern` names, only in the folder it names (or, for a wildcard in "
          "the folder part, in the folders it matches level by level). The pattern's folder is listed by "
          "LIST or MLSD, with `PreferNlst` too, and its names matched here as the servers' glob matches them "
          "(`*`, `?`, `[...]`, `[!...]`, `\\`); a listed folder's name is never read again as a pattern. A "
          "name that starts with a dot is taken only by a pattern that starts with one, and \".\" and "
          "\"..\" by none; for such a level, a folder is listed by \"LIST -a\" where the server takes it. "
          "Only files the whole pattern matches, at the place it names, are deleted, each once. The number "
          "deleted, or -1 when one fails or the listing does, which deletes nothing.")
      .status("SyncLocalTree", &C::SyncLocalTree, {"localRoot", "mode"}, withAsync)
      .doc(
          "Downloads the remote tree into `localRoot` as `mode` says: 0 every file; 1 files missing locally; "
          "2 "
          "missing or newer on the server; 3 only newer; 5 missing or of another size; 6 missing, newer or "
          "of "
          "another size. `SyncedFiles` lists what came. Folders are listed, their hidden names checked, "
          "and names saved and passed over as by `DownloadTree`. A link at a file's name that leads "
          "nowhere or round in a circle is there in mode 1 and missing in the others, where it is replaced "
          "by the file (mode 3 passes it over); a local file that cannot be looked at is passed over, and "
          "the result is false.")
      .status("SyncLocalDir", &C::SyncLocalDir, {"localRoot", "mode"}, withAsync)
      .doc("As `SyncLocalTree`, for the current remote directory alone.")
      .status("SyncDeleteRemote", &C::SyncDeleteRemote, {"localRoot"}, withAsync)
      .doc(
          "Deletes the remote files of the tree that `localRoot` lacks. False, deleting nothing, when "
          "`localRoot` does not exist.")
      .status("SyncRemoteTree", &C::SyncRemoteTree, {"localRoot", "mode"}, withAsync)
      .doc(
          "Uploads the local tree as `mode` says: 0 every file; 1 missing on the server; 2 missing or newer "
          "locally; 3 only newer; 4 missing or of another size; 5 missing, newer or of another size. Names "
          "are compared exactly; those that no command can carry are passed over as by `PutTree`.")
      .status("SyncRemoteTree2", &C::SyncRemoteTree2, {"localRoot", "mode", "bDescend", "bPreviewOnly"},
              withAsync)
      .doc(
          "As `SyncRemoteTree`, below the top directory only when `bDescend` is set; with `bPreviewOnly` it "
          "uploads nothing and lists in `SyncPreview` what it would upload.")
      .property(noNul("SyncMustMatch"), &C::get_SyncMustMatch, &C::put_SyncMustMatch)
      .doc(
          "Patterns separated by \";\", such as \"*.txt;*.csv\": the tree operations take only files that "
          "match one.")
      .property(noNul("SyncMustNotMatch"), &C::get_SyncMustNotMatch, &C::put_SyncMustNotMatch)
      .doc("Patterns of files that the tree operations leave out.")
      .property(noNul("SyncMustMatchDir"), &C::get_SyncMustMatchDir, &C::put_SyncMustMatchDir)
      .doc("Patterns of the directories that the tree operations enter; empty for all.")
      .property(noNul("SyncMustNotMatchDir"), &C::get_SyncMustNotMatchDir, &C::put_SyncMustNotMatchDir)
      .doc("Patterns of directories that the tree operations leave out.")
      .property("SyncCreateAllLocalDirs", &C::get_SyncCreateAllLocalDirs, &C::put_SyncCreateAllLocalDirs)
      .doc(
          "Whether the download synchronisations create every remote directory locally, also empty ones; "
          "true by default.")
      .property(noNul("SyncedFiles"), &C::get_SyncedFiles, &C::put_SyncedFiles)
      .doc(
          "The files that the tree transfers moved, one a line, relative to the roots. `PutTree` and the "
          "synchronisation methods empty it first; `DownloadTree` adds to what it holds.")
      .property("SyncPreview", &C::get_SyncPreview)
      .doc("What the last `SyncRemoteTree2` preview would upload, one local path a line.")
      .none("SetOldestDateStr", &C::SetOldestDateStr, {"oldestDateTimeStr"})
      .doc("The download synchronisations leave out remote files older than this RFC 822 date.");
}

}  // namespace

// Puts the class together, and is the one function here outside the unnamed namespace, so it is
// what other code calls to add `Ftp2` to a module. The eight add functions and the alias C have
// internal linkage; another source file can use the same names for its own class without a clash
// at link time.
void defineFtp2(Module& module) {
  // `auto` drops a reference, so `ftp` is an object of this function, and the add functions all
  // work on this one object through a ClassBuilder<C>& parameter. It has to outlive those calls
  // and need not outlive the function. The marks set here concern the class as a whole. FTP
  // answers commands in order on a single control connection, so two calls mixed on one object
  // would read each other's replies; this is why a client of this kind has to run one command at a
  // time.
  auto ftp = module.eventClass<C>("Ftp2").talksToServer().oneCommandAtATime();
  // This text describes the class itself, because no member has been added yet. Moved below
  // addServer, it would follow the entry of `ClearSessionLog`, the last one that function adds,
  // and stand in the place of a member's text.
  ftp.doc(
      "An FTP client: plain, explicit (AUTH TLS) or implicit TLS; passive or active data connections, "
      "through SOCKS or HTTP proxies; downloads and uploads of files, bytes and text; and a cache of the "
      "current remote directory's listing, read from MLSD, NLST or LIST.");
  // These are added ahead of the first topic call in this file, so they do not belong to any of
  // the eight topics. A member that should appear under a heading goes into the matching add
  // function instead.
  ftp.logProperties().abortCurrent().heartbeatMs().percentDoneScale().uncommonOptions();
  // The sequence of these calls sets the order of the topics, from the server and login through to
  // whole trees. Since each add function opens with its own topic call, two of them can change
  // places without an entry landing under a wrong heading, but an entry added directly between two
  // calls would fall under the topic of the call before it.
  addServer(ftp);
  addTls(ftp);
  addDataConnections(ftp);
  addConnecting(ftp);
  addCommands(ftp);
  addTransfers(ftp);
  addListings(ftp);
  addTrees(ftp);
  ftp.loadTaskCaller();
}

}  // namespace quorvan::js
