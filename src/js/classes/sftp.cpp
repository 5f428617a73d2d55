/*
 * Registers the JavaScript class SFtp on a module, binding names to member functions of ClsSFtp
 * together with argument rules and help text. defineSFtp creates one class builder, sets the
 * class-wide options on it and passes it by reference through eight helpers, so that their members
 * land in one class, grouped by topic. Nothing here opens a connection; the bound functions run
 * later, when a script uses an object. A script's path follows the groups: Connect, a login,
 * InitializeSftp, then work by path, by handle or by whole tree, with each stage resting on the
 * state that the earlier ones left in the object.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_date_time.h"
#include "basics/cls_string_builder.h"
#include "crypto/secure/cls_secure_string.h"
#include "docmodel/json/cls_json_object.h"
#include "js/classes/connection_members.h"
#include "net/ssh/cls_ssh.h"
#include "pki/keys/cls_ssh_key.h"
#include "transfer/sftp/cls_sftp.h"
#include "transfer/sftp/cls_sftp_dir.h"

namespace quorvan::js {
namespace {

using C = ClsSFtp;

// Chains its members onto the caller's builder. A `doc` call describes the member registered just
// before it, so a new member has to go after the `doc` of its neighbour, not between the two, or
// the help texts shift by one. A property given a single accessor, such as IsConnected or
// SessionLog, is bound for reading only; one that a script may set has a put_ function as well.
void addSessionMembers(ClassBuilder<C>& sftp) {
  // The two timeouts follow each other. With the defaults, a direct Connect whose TCP connect
  // takes nearly 30000 ms, to a server that then says nothing, returns after about 30000 + 30000 =
  // 60000 ms. In IdleTimeoutMs a 0 means six hours, 21,600,000 ms, and a negative value is stored
  // as 0, so -1 asks for the longest wait and not for none. EnableCompression is a request before
  // the connect and a result after it: code that connects again has to set it anew if the first
  // server declined, as the property then reads false.
  sftp.topic("The connection")
      .property(exact("ClientIdentifier"), &C::get_ClientIdentifier, &C::put_ClientIdentifier)
      .doc("The SSH identification line sent to the server; \"SSH-2.0-PuTTY_Release_0.70\" by default.")
      .property("ClientIpAddress", &C::get_ClientIpAddress, &C::put_ClientIpAddress)
      .doc("The local address to connect from; empty, the default, lets the system choose.")
      .property("ConnectTimeoutMs", &C::get_ConnectTimeoutMs, &C::put_ConnectTimeoutMs)
      .doc(
          "How long a TCP connect may take, in milliseconds; 30000 by default. A negative value sets 0. The "
          "SSH handshake after it waits as `IdleTimeoutMs` says, whatever this says.")
      .property("DisconnectCode", &C::get_DisconnectCode)
      .doc("The reason code of the last SSH disconnect message from the server; 0 when none came.")
      .property("DisconnectReason", &C::get_DisconnectReason)
      .doc("The text of the last SSH disconnect message from the server; empty when none came.")
      .property("EnableCompression", &C::get_EnableCompression, &C::put_EnableCompression)
      .doc(
          "Whether to offer zlib compression; false by default. After a connect it tells whether the "
          "connection compresses.")
      .property("ForceCipher", &C::get_ForceCipher, &C::put_ForceCipher)
      .doc(
          "The one cipher to offer, such as \"aes256-ctr\"; empty, the default, offers all that are built in "
          "but RC4 (\"arcfour128\" and \"arcfour256\"), which only this setting can ask for.")
      .property("HostKeyAlg", &C::get_HostKeyAlg, &C::put_HostKeyAlg)
      .doc(
          "The host key preferred: \"RSA\", the default, or \"DSS\". A value holding \"RSA\" sets RSA; "
          "one that names DSA, such as \"ssh-dss\", sets DSS; any other, such as \"ecdsa\", sets RSA.")
      .property("HostKeyFingerprint", &C::get_HostKeyFingerprint)
      .doc("The server's host key fingerprint (type, bits and MD5 hex); empty when not connected.")
      .property("IdleTimeoutMs", &C::get_IdleTimeoutMs, &C::put_IdleTimeoutMs)
      .doc(
          "How long any wait for the server may last, in milliseconds; 30000 by default, 0 for six hours. A "
          "negative value sets 0. The waits of the SSH handshake in `Connect` are among them: a server that "
          "accepts the connection and says nothing holds `Connect` this long, whatever `ConnectTimeoutMs` "
          "says.")
      .property("IsConnected", &C::get_IsConnected)
      .doc("Whether the SSH connection is still open.")
      .property("KeepSessionLog", &C::get_KeepSessionLog, &C::put_KeepSessionLog)
      .doc("Whether to record the SSH messages of the connection in `SessionLog`; false by default.")
      .property("MaxPacketSize", &C::get_MaxPacketSize, &C::put_MaxPacketSize)
      .doc(
          "The largest SSH channel packet to accept, in bytes; 32768 by default, at least 256. It cannot "
          "change while SFTP is initialized.")
      .property("PreferIpv6", &C::get_PreferIpv6, &C::put_PreferIpv6)
      .doc("Whether to try a host's IPv6 addresses before its IPv4 ones.")
      .property("ServerIdentifier", &C::get_ServerIdentifier)
      .doc("The server's SSH identification line, from the last `Connect`.")
      .property("SessionLog", &C::get_SessionLog)
      .doc(
          "The SSH messages of the connection, kept when `KeepSessionLog` is true; still readable after it "
          "ends.")
      .property("TcpNoDelay", &C::get_TcpNoDelay, &C::put_TcpNoDelay)
      .doc("Whether to turn off Nagle's algorithm on the socket; false by default.");
  // The chain ends above because these four are free functions that take the builder, not methods
  // of it. They add to the same class, so a property that one of them registers must not be
  // registered again in this file. The chain is taken up again on `sftp` below.
  addSocketBufferProperties(sftp);
  addThrottleProperties(sftp);
  // Connect goes through a proxy when one is set, so the SOCKS settings of this call and the HTTP
  // proxy settings of the next have to be given by a script before it calls Connect.
  addSocksProperties(sftp);
  addHttpProxyProperties(sftp);

  sftp.status("Connect", &C::Connect, {"hostname", "port"}, withAsync)
      .doc(
          "Connects to the SSH server at `hostname` (a leading \"sftp://\" is dropped) and `port` (0 for "
          "22), through the SOCKS or HTTP proxy when one is set. False when the connection or key exchange "
          "fails.")
      .status("ConnectThroughSsh", &C::ConnectThroughSsh, {"ssh", "hostname", "port"}, withAsync)
      .doc(
          "Connects to `hostname` and `port` through a channel of the connected and authenticated `ssh`; "
          "false when `ssh` is not connected.")
      .none("Disconnect", &C::Disconnect)
      .doc("Ends the SFTP session and the SSH connection.")
      .status("SendIgnore", &C::SendIgnore, {}, withAsync)
      .doc("Sends an SSH IGNORE message, to keep an idle connection open; false when the connection is gone.")
      .none("ClearSessionLog", &C::ClearSessionLog)
      .doc("Empties `SessionLog`.");
}

// Adds the logins, which need the open connection of Connect and have to succeed before
// InitializeSftp. The forms that take text wrap login and password in `exact`, while the two SecPw
// forms name them plainly, because there both are SecureString objects and not strings. A private
// key is an object in each form that takes one. Adding another login means choosing between these
// two kinds of argument, not copying the nearest line.
void addLoginMembers(ClassBuilder<C>& sftp) {
  // AuthFailReason tells apart the cases behind one false result. After 5 another password may
  // help; after 1 there was no connection or no answer, so only a new Connect does. After 6 the
  // connection was logged in already, and the caller can go on to InitializeSftp. After 7 the
  // server wants a new password, which PasswordChangeRequested reports too. A script that tries
  // several keys uses up one of the server's tries with each refused key; once the server has
  // ended the connection, the next key fails whatever its worth until Connect has run again.
  sftp.topic("Logging in")
      .property("AuthFailReason", &C::get_AuthFailReason)
      .doc(
          "Why the last authentication failed: 0 it succeeded, 1 not connected or no answer, 2 the key "
          "cannot be used, 3 no usable method offered, 4 refused, 5 credentials rejected, 6 already "
          "authenticated, 7 a password change was requested.")
      .property("PasswordChangeRequested", &C::get_PasswordChangeRequested)
      .doc("Whether the server asked for a new password during the last password authentication.")
      .status("AuthenticatePw", &C::AuthenticatePw, {exact("login"), exact("password")}, withAsync)
      .doc("Logs in with a password (or keyboard-interactive with that password); false when refused.")
      .status("AuthenticatePk", &C::AuthenticatePk, {exact("login"), "privateKey"}, withAsync)
      .doc(
          "Logs in with the private key of an `SshKey`; false when refused or the key has no private part. "
          "The key is signed with only once the server has said that it takes it, so that a refused key "
          "costs one of the server's tries. When the server ends the connection after too many tries, "
          "`LastErrorText` gives its reason, here and in the next login, which needs a new `Connect`.")
      .status("AuthenticatePwPk", &C::AuthenticatePwPk, {exact("login"), exact("password"), "privateKey"},
              withAsync)
      .doc("Logs in with both a password and a private key, for servers that require both.")
      .status("AuthenticateSecPw", &C::AuthenticateSecPw, {"login", "password"}, withAsync)
      .doc("As `AuthenticatePw`, with the login and password held in `SecureString` objects.")
      .status("AuthenticateSecPwPk", &C::AuthenticateSecPwPk, {"login", "password", "privateKey"}, withAsync)
      .doc("As `AuthenticatePwPk`, with the login and password held in `SecureString` objects.");
}

// Adds the settings and results of the SFTP layer, which runs in a channel on top of the logged-in
// SSH connection. ForceV3 has to be set before InitializeSftp, because that call agrees on the
// version; ProtocolVersion reads 0 until then and 3 to 6 afterwards. FilenameCharset can be set by
// the server's extension as well as by the script, so the value put before InitializeSftp may not
// be the one in force later. A script that depends on it reads it back.
void addProtocolMembers(ClassBuilder<C>& sftp) {
  // A LastStatusCode of 0 means either OK or that no status reply came, so the call's own result
  // has to be tested first and the code read only to explain a failure. XferByteCount squeezes the
  // count into 32 signed bits: 3,000,000,000 bytes read as 3,000,000,000 - 4,294,967,296 =
  // -1,294,967,296, and 5,000,000,000 bytes as -1. XferByteCount64 gives both as they are. With
  // UploadChunkSize at 32000, a file of 100,000 bytes takes at least four writes, three full ones
  // and one of 4000. Setting it to 0 or 1,000,000 changes nothing and raises no error here.
  sftp.topic("The SFTP session")
      .property("FilenameCharset", &C::get_FilenameCharset, &C::put_FilenameCharset)
      .doc(
          "The charset of file names on the wire; empty, the default, for UTF-8. A server's "
          "\"filename-charset\" extension sets it. A path that it cannot carry fails its call before the "
          "request is sent, and a name read back that is not text in it fails the listing or `ReadLink`.")
      .property("ForceV3", &C::get_ForceV3, &C::put_ForceV3)
      .doc("Whether to offer SFTP version 3 only; true by default. False offers up to version 6.")
      .property("InitializeFailCode", &C::get_InitializeFailCode)
      .doc("The server's reason code (1 to 4) when it refused the session channel; 0 otherwise.")
      .property("InitializeFailReason", &C::get_InitializeFailReason)
      .doc("The server's text when it refused the session channel.")
      .property("LastStatusCode", &C::get_LastStatusCode)
      .doc(
          "The code of the last status reply that the last call got from the server: 0 OK, 1 end of file, 2 "
          "no such file, and so on. 0 after a call that no status answered (one answered by a handle, a "
          "name, attributes or data, one that failed before a reply came, and one refused before it started, "
          "as for a NUL in an argument or an object of the wrong class, whichever member it is). `Eof`, "
          "`LastReadFailed`, `LastReadNumBytes`, `Add64`, `ClearCache`, `ClearAccumulateBuffer`, "
          "`ClearSessionLog`, `LastJsonData`, `LoadTaskCaller`, `LoadTaskResult` and the properties talk to "
          "no "
          "server and, when they run, leave it as it was.")
      .property("LastStatusMessage", &C::get_LastStatusMessage)
      .doc(
          "The message of the last status reply that the last call got from the server; empty after a call "
          "that no status answered, as `LastStatusCode` is 0.")
      .property("ProtocolVersion", &C::get_ProtocolVersion)
      .doc("The SFTP version agreed with the server, 3 to 6; 0 before `InitializeSftp`.")
      .property("UploadChunkSize", &C::get_UploadChunkSize, &C::put_UploadChunkSize)
      .doc(
          "The most data that one write request carries, in bytes; 32000 by default. Values outside 1 to "
          "999,999 are ignored.")
      .property("XferByteCount", &C::get_XferByteCount)
      .doc("The bytes moved by the last transfer; -1 above 4,294,967,295, and negative from 2,147,483,648.")
      .property("XferByteCount64", &C::get_XferByteCount64)
      .doc("The bytes moved by the last transfer.")
      .status("InitializeSftp", &C::InitializeSftp, {}, withAsync)
      .doc(
          "Opens a session channel, starts the \"sftp\" subsystem and agrees on the protocol version. Call "
          "it once after authenticating; false when the server refuses.")
      .text("Add64", &C::Add64, {"a", "b"})
      .doc("The decimal sum of two decimal 64-bit numbers; a text that is not a number counts as 0.")
      .object("LastJsonData", &C::LastJsonData)
      .doc("Details of the last method as JSON.");
}

// Adds the work on remote names and the opening and closing of handles. Remote names are wrapped
// in `exact` and handles are not. A handle is text returned by OpenFile or OpenDir and passed back
// to later calls, and it is null when the open failed, so that test comes before any use.
// CloseHandle takes both kinds. All the methods of this group carry withAsync, as they ask
// something of the server, while the three properties only steer what ReadDir keeps and so have to
// be set before it runs.
void addFileMembers(ClassBuilder<C>& sftp) {
  // The disposition acts whatever the access, so reading an existing file calls for
  // "openExisting": "readOnly" with "createTruncate" would empty it first. Appending ignores
  // offsets: 10 bytes written at offset 0 to a 1000-byte file land at 1000 to 1009. When a write
  // through such a handle fails, the file is cut after the last byte confirmed without a gap. With
  // four writes of 32000 bytes onto those 1000, of which only the third is refused, it ends at
  // 1000 + 64000 = 65000, and the fourth is lost although it was confirmed.
  sftp.topic("Files, directories and links")
      .property("IncludeDotDirs", &C::get_IncludeDotDirs, &C::put_IncludeDotDirs)
      .doc("Whether `ReadDir` keeps the \".\" and \"..\" entries; false by default.")
      .property(noNul("ReadDirMustMatch"), &C::get_ReadDirMustMatch, &C::put_ReadDirMustMatch)
      .doc("Wildcard patterns, separated by semicolons, of the names that `ReadDir` keeps; empty keeps all.")
      .property(noNul("ReadDirMustNotMatch"), &C::get_ReadDirMustNotMatch, &C::put_ReadDirMustNotMatch)
      .doc("Wildcard patterns, separated by semicolons, of the names that `ReadDir` drops.")
      .text("OpenFile", &C::OpenFile, {exact("remotePath"), "access", "createDisposition"}, withAsync)
      .doc(
          "Opens a remote file and returns its handle, or null.\n@param access \"readOnly\", \"writeOnly\" "
          "or \"readWrite\"\n@param createDisposition \"createNew\", \"createTruncate\", \"openExisting\", "
          "\"openOrCreate\" or \"truncateExisting\", with \"appendData\" and, from version 5, flags such as "
          "\"textMode\" or \"blockRead\". The disposition applies whatever the access: \"readOnly\" with "
          "\"createTruncate\" or \"truncateExisting\" empties the file. Appending only places the writes: a "
          "handle opened \"readOnly\" writes nothing. Through a handle opened to append the server puts each "
          "write at "
          "the file's end, whatever its offset: a write that fails or stops through it leaves the file's "
          "earlier bytes and ends after the appended bytes confirmed without a gap, found from the size "
          "that the server reports; where a write was never answered nothing is cut and the call fails.")
      .status("CloseHandle", &C::CloseHandle, {"handle"}, withAsync)
      .doc("Closes a file or directory handle; false when the server refuses.")
      .text("OpenDir", &C::OpenDir, {exact("path")}, withAsync)
      .doc("Opens a remote directory for `ReadDir` and returns its handle, or null.")
      .object("ReadDir", &C::ReadDir, {"handle"}, withAsync)
      .doc(
          "Lists the whole directory of an `OpenDir` handle as an `SFtpDir`, after the filters; null on "
          "failure.")
      .status("CreateDir", &C::CreateDir, {exact("path")}, withAsync)
      .doc("Creates a remote directory; false when it exists or cannot be made.")
      .status("RemoveDir", &C::RemoveDir, {exact("path")}, withAsync)
      .doc("Removes an empty remote directory.")
      .status("RemoveFile", &C::RemoveFile, {exact("remotePath")}, withAsync)
      .doc("Removes a remote file.")
      .status("RenameFileOrDir", &C::RenameFileOrDir, {exact("oldPath"), exact("newPath")}, withAsync)
      .doc("Renames or moves a remote file or directory.")
      .text("RealPath", &C::RealPath, {exact("originalPath"), exact("composePath")}, withAsync)
      .doc(
          "The server's absolute, canonical form of `originalPath`, with `composePath` (if not empty) taken "
          "relative to it; null on failure.")
      .text("ReadLink", &C::ReadLink, {exact("path")}, withAsync)
      .doc(
          "The target of a symbolic link; null on failure, and for a target that is not text in "
          "`FilenameCharset`.")
      .status("SymLink", &C::SymLink, {exact("oldPath"), exact("newPath")}, withAsync)
      .doc(
          "Makes `newPath` a symbolic link to `oldPath`. Below version 6 the two go in the order that "
          "OpenSSH "
          "reads as target and link, unless the server names the other order in its "
          "\"symlink-order@rjk.greenend.org.uk\" extension.")
      .status("HardLink", &C::HardLink, {exact("oldPath"), exact("newPath")}, withAsync)
      .doc(
          "Makes `newPath` a hard link to `oldPath`, where the server has the \"hardlink@openssh.com\" "
          "extension.")
      .status("Fsync", &C::Fsync, {"handle"}, withAsync)
      .doc(
          "Asks the server to flush an open file to disk, where it has the \"fsync@openssh.com\" extension.");
}

// Adds the lookups and changes of file attributes. Paths and handles are both text, so `isHandle`
// alone tells which one the first argument is. Its place differs: the Get calls take path or
// handle, followLinks, isHandle, while the Set calls take path or handle, isHandle, value. A true
// meant for followLinks but passed second to SetPermissions makes a path count as a handle.
// CopyFileAttr puts the local file first and isHandle third, and FileExists takes paths only. The
// three GetFileSize calls have no withAsync, unlike the other lookups.
void addAttributeMembers(ClassBuilder<C>& sftp) {
  // FileExists gives -1 on failure, which JavaScript takes as true, so a test for existence
  // compares with > 0. For a 3 GiB file GetFileSize32 gives -1 and GetFileSize64 gives 3221225472.
  // GetFilePermissions includes the type bits: a regular file with mode 0o644 reads as 0o100644,
  // and masking with 0o777 gives 0o644 again. On version 3 the order of the time setters matters:
  // SetLastModifiedDt overwrites the access time too, while SetLastAccessDt keeps the modification
  // time. To set both, set the modification time first and the access time second.
  sftp.topic("Attributes")
      .property("EnableCache", &C::get_EnableCache, &C::put_EnableCache)
      .doc("Whether attribute lookups reuse the last 20 answers; false by default.")
      .property("UtcMode", &C::get_UtcMode, &C::put_UtcMode)
      .doc("Whether the time strings and dates are in UTC; false, the default, for local time.")
      .none("ClearCache", &C::ClearCache)
      .doc("Forgets the cached attributes.")
      .signedCount("FileExists", &C::FileExists, {exact("remotePath"), "followLinks"}, withAsync)
      .doc(
          "The type of what `remotePath` names: 1 regular file, 2 directory, 3 symbolic link, 4 special, 5 "
          "unknown, 6 socket, 7 char device, 8 block device, 9 FIFO; 0 when the server says it does not "
          "exist or cannot be seen, -1 on any other failure (a path that `FilenameCharset` cannot carry "
          "among them).")
      .signedCount("GetFileSize32", &C::GetFileSize32, {exact("pathOrHandle"), "followLinks", "isHandle"})
      .doc("The size in bytes of a remote file named by path or handle; -1 on failure or above 2 GiB.")
      .signedCount("GetFileSize64", &C::GetFileSize64, {exact("pathOrHandle"), "followLinks", "isHandle"})
      .doc("The size in bytes of a remote file named by path or handle; -1 on failure.")
      .text("GetFileSizeStr", &C::GetFileSizeStr, {exact("pathOrHandle"), "followLinks", "isHandle"})
      .doc("The size of a remote file as decimal text; null on failure.")
      .signedCount("GetFilePermissions", &C::GetFilePermissions,
                   {exact("pathOrHandle"), "followLinks", "isHandle"}, withAsync)
      .doc("The permission bits of a remote file, with the file type bits; -1 on failure.")
      .text("GetFileOwner", &C::GetFileOwner, {exact("pathOrHandle"), "followLinks", "isHandle"}, withAsync)
      .doc("The owner: a name from version 4, the user id as text before; null on failure.")
      .text("GetFileGroup", &C::GetFileGroup, {exact("pathOrHandle"), "followLinks", "isHandle"}, withAsync)
      .doc("The group: a name from version 4, the group id as text before; null on failure.")
      .object("GetFileCreateDt", &C::GetFileCreateDt, {exact("pathOrHandle"), "followLinks", "isHandle"},
              withAsync)
      .doc("The creation time as a `QvDateTime`; null when the attributes cannot be fetched.")
      .object("GetFileLastAccessDt", &C::GetFileLastAccessDt,
              {exact("pathOrHandle"), "followLinks", "isHandle"}, withAsync)
      .doc("The last access time as a `QvDateTime`; null when the attributes cannot be fetched.")
      .object("GetFileLastModifiedDt", &C::GetFileLastModifiedDt,
              {exact("pathOrHandle"), "followLinks", "isHandle"}, withAsync)
      .doc("The last modification time as a `QvDateTime`; null when the attributes cannot be fetched.")
      .text("GetFileCreateTimeStr", &C::GetFileCreateTimeStr,
            {exact("pathOrHandle"), "followLinks", "isHandle"}, withAsync)
      .doc("The creation time as an RFC 822 date, local unless `UtcMode`; null on failure.")
      .text("GetFileLastAccessStr", &C::GetFileLastAccessStr,
            {exact("pathOrHandle"), "followLinks", "isHandle"}, withAsync)
      .doc("The last access time as an RFC 822 date, local unless `UtcMode`; null on failure.")
      .text("GetFileLastModifiedStr", &C::GetFileLastModifiedStr,
            {exact("pathOrHandle"), "followLinks", "isHandle"}, withAsync)
      .doc("The last modification time as an RFC 822 date, local unless `UtcMode`; null on failure.")
      .status("SetCreateDt", &C::SetCreateDt, {exact("pathOrHandle"), "isHandle", "dateTime"}, withAsync)
      .doc("Sets the creation time, from version 4; false on version 3, which has none.")
      .status("SetLastAccessDt", &C::SetLastAccessDt, {exact("pathOrHandle"), "isHandle", "dateTime"},
              withAsync)
      .doc("Sets the last access time; on version 3 the modification time is kept as it is.")
      .status("SetLastModifiedDt", &C::SetLastModifiedDt, {exact("pathOrHandle"), "isHandle", "dateTime"},
              withAsync)
      .doc("Sets the last modification time; on version 3 the access time takes the same value.")
      .status("SetCreateTimeStr", &C::SetCreateTimeStr, {exact("pathOrHandle"), "isHandle", "dateTimeStr"},
              withAsync)
      .doc("As `SetCreateDt`, with an RFC 822 date.")
      .status("SetLastAccessTimeStr", &C::SetLastAccessTimeStr,
              {exact("pathOrHandle"), "isHandle", "dateTimeStr"}, withAsync)
      .doc("As `SetLastAccessDt`, with an RFC 822 date.")
      .status("SetLastModifiedTimeStr", &C::SetLastModifiedTimeStr,
              {exact("pathOrHandle"), "isHandle", "dateTimeStr"}, withAsync)
      .doc("As `SetLastModifiedDt`, with an RFC 822 date.")
      .status("SetPermissions", &C::SetPermissions, {exact("pathOrHandle"), "isHandle", "permissions"},
              withAsync)
      .doc("Sets the permission bits, such as 0o644.")
      .status("SetOwnerAndGroup", &C::SetOwnerAndGroup,
              {exact("pathOrHandle"), "isHandle", exact("owner"), exact("group")}, withAsync)
      .doc("Sets the owner and group: names from version 4, numeric ids on version 3 (anything else fails).")
      .status("CopyFileAttr", &C::CopyFileAttr, {"localFilename", exact("remotePathOrHandle"), "isHandle"},
              withAsync)
      .doc(
          "Gives a remote file the times (and from version 5 the read-only and hidden bits) of a local "
          "file. From version 5 what the server's \"supported\" or \"supported2\" extension says it "
          "cannot set is left out and logged as attributesNotSettable, and true means that the server set "
          "the rest; false, with nothing sent, when it can set none of them. A server that names nothing "
          "(every version 4 server) and refuses the block is sent it once more without the creation time, "
          "and is not sent one again in that session. False when the server refuses.");
}

// Adds the transfers of whole files, between the server and a local file, a BinData or a string
// builder. The argument order is not uniform: the ByName calls take the remote path first in both
// directions, DownloadBd and DownloadSb too, but UploadBd and UploadSb take the local object
// first. Remote paths are wrapped in `exact` and local ones are not, which shows at a glance which
// is which. DownloadBd and DownloadSb append, so an object used for a second file still holds the
// first one in front.
void addTransferMembers(ClassBuilder<C>& sftp) {
  // The resuming calls go by length. With 400 bytes here and 1000 on the server,
  // ResumeDownloadFileByName fetches the last 600; with 1000 on both sides it returns true and
  // moves nothing; with 1200 here it fails and leaves both files alone. So true does not mean that
  // bytes were moved, and XferByteCount64 tells that. UploadFileByName counts the close into its
  // result. With UploadFile the handle comes from OpenFile, so the result of CloseHandle has to be
  // tested as well. A source file that is still being written, such as a live log, fails the
  // upload.
  sftp.topic("Whole files")
      .property("PreserveDate", &C::get_PreserveDate, &C::put_PreserveDate)
      .doc("Whether uploads and downloads keep the file's modification time; false by default.")
      .status("DownloadFileByName", &C::DownloadFileByName, {exact("remoteFilePath"), "localFilePath"},
              withAsync)
      .doc(
          "Downloads a remote file to a local file, replacing it; false when any read fails. A symbolic link "
          "at `localFilePath` is followed, as any path of the caller's is: it stays, and the file it names "
          "takes the download (one that leads nowhere is replaced).")
      .status("ResumeDownloadFileByName", &C::ResumeDownloadFileByName,
              {exact("remoteFilePath"), "localFilePath"}, withAsync)
      .doc(
          "Downloads what the local file lacks of the remote one and appends it; true when nothing is "
          "missing. A local file longer than the remote one fails the call, and neither file changes.")
      .status("DownloadFile", &C::DownloadFile, {"handle", "toFilename"}, withAsync)
      .doc(
          "Downloads a file opened with `OpenFile` to a local file. A symbolic link at `toFilename` is "
          "followed, as any path of the caller's is: it stays, and the file it names takes the download (one "
          "that leads nowhere is replaced).")
      .status("DownloadBd", &C::DownloadBd, {exact("remoteFilePath"), "binData"}, withAsync)
      .doc("Downloads a remote file and appends its bytes to `binData`.")
      .status("DownloadSb", &C::DownloadSb, {exact("remoteFilePath"), "charset", "sb"}, withAsync)
      .doc(
          "Downloads a remote file, decodes it from `charset` and appends the text to `sb`. False, with `sb` "
          "unchanged, when the bytes are not all text in `charset`; the log names the charset.")
      .status("UploadFileByName", &C::UploadFileByName, {exact("remoteFilePath"), "localFilePath"}, withAsync)
      .doc(
          "Uploads a local file, creating or truncating the remote one; true only when every write and the "
          "close were answered OK. A failed or stopped upload leaves the remote file no longer than what the "
          "server confirmed. A local file whose size changes, or that is written, while it is sent fails the "
          "upload with a log line.")
      .status("ResumeUploadFileByName", &C::ResumeUploadFileByName,
              {exact("remoteFilePath"), "localFilePath"}, withAsync)
      .doc(
          "Uploads what the remote file lacks of the local one; true when nothing is missing. A remote file "
          "longer than the local one fails the call, and neither file changes. A file whose last upload by "
          "this object stopped without its size set to what the server confirmed is sent whole.")
      .status("UploadFile", &C::UploadFile, {"handle", "fromFilename"}, withAsync)
      .doc(
          "Uploads a local file through a handle from `OpenFile`, at the handle's write position. A local "
          "file whose size changes, or that is written, while it is sent fails the upload with a log line.")
      .status("UploadBd", &C::UploadBd, {"binData", exact("remoteFilePath")}, withAsync)
      .doc("Uploads the bytes of `binData` to a remote file, which it creates or truncates.")
      .status("UploadSb", &C::UploadSb, {"sb", exact("remoteFilePath"), "charset", "includeBom"}, withAsync)
      .doc("Uploads the text of `sb` in `charset`, with a byte order mark when `includeBom`.");
}

// Adds reads and writes on an open handle. The suffix tells where a call works: none means the
// handle's own position, 32 an offset below 4 GiB, 64 a 64-bit offset, and 64s an offset as
// decimal text. A JavaScript Number is exact for whole numbers only up to 9,007,199,254,740,991,
// and the text form carries larger offsets digit by digit. The calls with an offset have no
// withAsync, while those that read or write at the position do. Reads take the charset last; text
// writes take it before the text.
void addHandleMembers(ClassBuilder<C>& sftp) {
  // A read at an offset moves the position by its length only: from position 100, reading 50 bytes
  // at offset 5000 leaves it at 150, not 5050. A negative 64-bit offset is no error but means the
  // position, so a miscalculated one reads the wrong place without failing. ReadFileText keeps a
  // cut character for the next read: of the UTF-8 bytes 61 62 63 E2 82 AC, a read of 4 gives "abc"
  // and the next gives the euro sign, with LastReadNumBytes at 4 and then 2. Eof is true for an
  // unknown handle, so a loop on it ends; LastReadFailed is then true as well.
  sftp.topic("Reading and writing by handle")
      .property("AccumulateBuffer", &C::get_AccumulateBuffer)
      .doc("The bytes gathered by `AccumulateBytes`.")
      .none("ClearAccumulateBuffer", &C::ClearAccumulateBuffer)
      .doc("Empties `AccumulateBuffer`.")
      .signedCount("AccumulateBytes", &C::AccumulateBytes, {"handle", "maxBytes"}, withAsync)
      .doc("Reads up to `maxBytes` at the handle's position into `AccumulateBuffer`; the count read, or -1.")
      .test("Eof", &C::Eof, {"handle"})
      .doc(
          "Whether the server has answered end of file to a read on the handle and, for text read at the "
          "position, a read there has reached the end; true for an unknown handle.")
      .test("LastReadFailed", &C::LastReadFailed, {"handle"})
      .doc("Whether the last read or write on the handle failed; true for an unknown handle.")
      .count("LastReadNumBytes", &C::LastReadNumBytes, {"handle"})
      .doc("The bytes that the last read on the handle returned; 0 for an unknown handle.")
      .bytes("ReadFileBytes", &C::ReadFileBytes, {"handle", "numBytes"}, withAsync)
      .doc(
          "Reads up to `numBytes` at the handle's position, which moves past them. Fewer come back at the "
          "end of the file; after the server said end of file, none.")
      .bytes("ReadFileBytes32", &C::ReadFileBytes32, {"handle", "offset", "numBytes"})
      .doc(
          "Reads at an offset below 4 GiB; the handle's position moves by the bytes read, not to the offset.")
      .bytes("ReadFileBytes64", &C::ReadFileBytes64, {"handle", "offset", "numBytes"})
      .doc("Reads at a 64-bit offset; a negative offset reads at the handle's position.")
      .bytes("ReadFileBytes64s", &C::ReadFileBytes64s, {"handle", decimal("offset"), "numBytes"})
      .doc("Reads at an offset given as decimal text; other text fails the call and reads nothing.")
      .test("ReadFileBd", &C::ReadFileBd, {"handle", "numBytes", "binData"}, withAsync)
      .doc("Reads up to `numBytes` at the handle's position and appends them to `binData`.")
      .text("ReadFileText", &C::ReadFileText, {"handle", "numBytes", "charset"}, withAsync)
      .doc(
          "Reads up to `numBytes` at the handle's position and decodes them from `charset`; null on failure. "
          "The reads at the position read one text: a character that `numBytes` cuts comes with a later "
          "read, "
          "a mark that begins the text sets the byte order of \"utf-16\" and \"utf-32\" for all of them, and "
          "a loop that reads valid text until `Eof` gives the same text at any `numBytes`. "
          "`LastReadNumBytes` "
          "counts the bytes each read took. A read whose bytes, with those of a character that the read "
          "before it cut, are not all text in `charset` fails, and so does the read that reaches the end of "
          "the file inside a character (the log names the charset and the offset); the next read starts at "
          "the byte after it, in the same byte order and the first shift state. A read of another kind, at "
          "an offset or in another charset (not another name of the same), starts at the first byte that no "
          "read has given as text or failed with.")
      .text("ReadFileText32", &C::ReadFileText32, {"handle", "offset", "numBytes", "charset"})
      .doc(
          "As `ReadFileText`, at an offset below 4 GiB, its bytes decoded alone in the byte order that the "
          "handle's text took; the handle's position moves on by the bytes read.")
      .text("ReadFileText64", &C::ReadFileText64, {"handle", "offset", "numBytes", "charset"})
      .doc("As `ReadFileText32`, at a 64-bit offset.")
      .text("ReadFileText64s", &C::ReadFileText64s, {"handle", decimal("offset"), "numBytes", "charset"})
      .doc("As `ReadFileText32`, at an offset given as decimal text; other text fails the call.")
      .status("WriteFileBytes", &C::WriteFileBytes, {"handle", "data"}, withAsync)
      .doc(
          "Writes at the handle's write position; the first write without an offset goes to the end of the "
          "file.")
      .status("WriteFileBytes32", &C::WriteFileBytes32, {"handle", "offset", "data"})
      .doc("Writes at an offset below 4 GiB.")
      .status("WriteFileBytes64", &C::WriteFileBytes64, {"handle", "offset", "data"})
      .doc("Writes at a 64-bit offset; a negative offset writes at the handle's position.")
      .status("WriteFileBytes64s", &C::WriteFileBytes64s, {"handle", decimal("offset"), "data"})
      .doc("Writes at an offset given as decimal text; other text fails the call and writes nothing.")
      .status("WriteFileBd", &C::WriteFileBd, {"handle", "binData"}, withAsync)
      .doc("Writes the bytes of `binData` at the handle's write position.")
      .status("WriteFileText", &C::WriteFileText, {"handle", "charset", content("textData")}, withAsync)
      .doc(
          "Writes a text in `charset` at the handle's write position; false when the charset cannot carry "
          "it.")
      .status("WriteFileText32", &C::WriteFileText32, {"handle", "offset", "charset", content("textData")})
      .doc("As `WriteFileText`, at an offset below 4 GiB.")
      .status("WriteFileText64", &C::WriteFileText64, {"handle", "offset", "charset", content("textData")})
      .doc("As `WriteFileText`, at a 64-bit offset.")
      .status("WriteFileText64s", &C::WriteFileText64s,
              {"handle", decimal("offset"), "charset", content("textData")})
      .doc("As `WriteFileText`, at an offset given as decimal text; other text fails the call.");
}

// Adds the two calls that synchronise whole trees, and their settings. The source root comes first
// in both, so the remote root is the first argument of SyncTreeDownload and the second of
// SyncTreeUpload. The mode numbers differ between the two: "missing or of another size" is 5 for a
// download and 4 for an upload, and "missing, newer or of another size" is 6 and 5. An unlisted
// mode fails a download but runs an upload as mode 1, so 6 or 99 passed to SyncTreeUpload copies
// the missing files and reports no bad mode.
void addSyncMembers(ClassBuilder<C>& sftp) {
  // File patterns and directory patterns work separately, and those of SyncMustMatchDir apply
  // below the root only. With SyncMustMatch at "*.txt" and SyncMustNotMatchDir at "old", "a/x.txt"
  // is taken, while "a/x.bin" and "old/x.txt" are not. Mode 99 of the download deletes on the
  // server: with an empty local folder, each remote file that it considers counts as missing, so a
  // mistyped `localRoot` can cost the remote tree. An abort ends the connection too, after which a
  // script has to connect, log in and call InitializeSftp again before another run.
  sftp.topic("Synchronising trees")
      .property("SyncCreateAllLocalDirs", &C::get_SyncCreateAllLocalDirs, &C::put_SyncCreateAllLocalDirs)
      .doc("Whether `SyncTreeDownload` also creates local directories that receive no file.")
      .property(noNul("SyncDirectives"), &C::get_SyncDirectives, &C::put_SyncDirectives)
      .doc("Keywords that change how trees are synchronised, separated by commas.")
      .property(noNul("SyncedFiles"), &C::get_SyncedFiles, &C::put_SyncedFiles)
      .doc(
          "The relative paths of the files that the last synchronisation transferred, and of the remote "
          "directories that an upload made on the way, a line for each.")
      .property(noNul("SyncMustMatch"), &C::get_SyncMustMatch, &C::put_SyncMustMatch)
      .doc("Wildcard patterns, separated by semicolons, of the file names to synchronise; empty for all.")
      .property(noNul("SyncMustMatchDir"), &C::get_SyncMustMatchDir, &C::put_SyncMustMatchDir)
      .doc("Wildcard patterns of the directory names to enter below the root; empty for all.")
      .property(noNul("SyncMustNotMatch"), &C::get_SyncMustNotMatch, &C::put_SyncMustNotMatch)
      .doc("Wildcard patterns of the file names to pass over.")
      .property(noNul("SyncMustNotMatchDir"), &C::get_SyncMustNotMatchDir, &C::put_SyncMustNotMatchDir)
      .doc("Wildcard patterns of the directory names not to enter.")
      .status("SyncTreeDownload", &C::SyncTreeDownload, {exact("remoteRoot"), "localRoot", "mode", "recurse"},
              withAsync)
      .doc(
          "Downloads the remote tree into the local one; `SyncedFiles` lists what it did. Fails, rather than "
          "passing it over, on a listed name or folder that cannot be made locally. An abort or a lost "
          "connection stops it at once and fails it; an abort ends the connection. A symbolic link at a "
          "saved name is replaced by the file, one that leads nowhere or round in a circle too; a pipe, a "
          "socket or a device there is never written into and fails the call, as does a folder link on the "
          "way in every mode, with nothing written or read through it.\n"
          "@param mode 0 every file; 1 files missing locally; 2 missing or newer on the server; 3 newer on "
          "the server, of those that exist locally; 5 missing or of another size; 6 missing, newer or of "
          "another "
          "size; 99 no download, but the deletion of the remote files that are missing locally. Any other "
          "mode fails.")
      .status("SyncTreeUpload", &C::SyncTreeUpload, {"localRoot", exact("remoteRoot"), "mode", "recurse"},
              withAsync)
      .doc(
          "Uploads the local tree into the remote one and gives each file the local modification time. "
          "Fails on a local folder that cannot be listed or an entry that cannot be examined; pipes, "
          "sockets and devices are passed over. An abort or a lost connection stops it at once and fails "
          "it; an abort ends the connection.\n"
          "@param mode 0 every file; 1 files missing on the server (and any mode not listed here); 2 missing "
          "or newer locally; 3 newer locally, of those that exist on the server; 4 missing or of another "
          "size; 5 missing, newer or of another size.");
}

}  // namespace

// Builds the whole class in one pass: the class-wide options, the help text of the class, the
// shared members, then the eight groups. A new group needs its own helper in the unnamed namespace
// above and a call at the end of this function; without that call its members would compile but
// never reach the class.
void defineSFtp(Module& module) {
  // The builder is kept in a named variable because the helpers take it as a non-const reference,
  // which cannot bind to a temporary. They use the alias C of the unnamed namespace, which this
  // function shares, so that the builder's type and theirs agree.
  auto sftp = module.eventClass<C>("SFtp").talksToServer().oneCommandAtATime();
  // This `doc` comes before a member has been added, so its text describes the class itself. As
  // requests are in flight together, replies need not arrive in the order of the requests, and the
  // id is what pairs them. For the same reason a failed transfer can have confirmed writes behind
  // one that was refused.
  sftp.doc(
          "An SFTP client (versions 3 to 6) over an SSH connection of its own: connect, authenticate, call "
          "`InitializeSftp`, then transfer and manage files. Requests are matched to their replies by id, "
          "and transfers keep many requests in flight.")
      .logProperties()
      .heartbeatMs()
      .percentDoneScale()
      .abortCurrent()
      .uncommonOptions()
      .loadTaskCaller();
  // The helpers run in the order in which a script needs the groups, each opening its own topic. A
  // member added to the wrong helper would still work, but would stand under the wrong heading.
  addSessionMembers(sftp);
  addLoginMembers(sftp);
  // ForceV3 is true by default, and that limits the groups below. Until a script sets it to false
  // before InitializeSftp and the server agrees on a later version, SetCreateDt returns false,
  // SetOwnerAndGroup takes numeric ids only, and OpenFile has no "textMode" or "blockRead".
  addProtocolMembers(sftp);
  // The handles opened through this group are what DownloadFile, UploadFile and the members of
  // addHandleMembers work on, so a change to what OpenFile returns touches those groups as well.
  addFileMembers(sftp);
  // With EnableCache on, a lookup can give an answer from before another program changed the file.
  // ClearCache makes the next lookup ask the server again, which matters in a loop that waits for
  // a file to appear or grow.
  addAttributeMembers(sftp);
  // PreserveDate of this group is a setting of the object and not an argument, so it stays in
  // force for later transfers until it is set back.
  addTransferMembers(sftp);
  // AccumulateBuffer belongs to the object and not to a handle: bytes gathered from two handles
  // end up in the same buffer, one after the other. Calling ClearAccumulateBuffer between two
  // files keeps them apart.
  addHandleMembers(sftp);
  // The tree calls take their filters from properties, so a script sets those first, runs the call
  // and then reads SyncedFiles. Patterns left from an earlier run still apply to the next one.
  addSyncMembers(sftp);
}

}  // namespace quorvan::js
