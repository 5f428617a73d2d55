/*
 * Describes the `ClsScp` class to the script module under the name "Scp", binding script names to
 * members in one chained expression. A script first hands over an `Ssh` object with `UseSsh`, and
 * each later transfer runs on a channel of its own over that connection, which outlives the
 * transfer. Single transfers move one remote file to or from a local file, a binary data object,
 * bytes or text; the tree members walk whole directories, filtered by the Sync patterns, and leave
 * the list of what they moved in `SyncedFiles`. Environment, permission and pattern properties
 * therefore have to be set before the transfer they are meant for.
 */
#include "basics/cls_bin_data.h"
#include "js/frame/module.h"
#include "net/ssh/cls_ssh.h"
#include "transfer/scp/cls_scp.h"

namespace quorvan::js {

// Every member that transfers is passed `withAsync`; `UseSsh` is not, and since it is true in
// every case, its result says nothing about the connection, whose state matters only when a
// transfer starts. The names in braces follow the C++ parameter order, which differs between
// members: `UploadFile` and `SyncTreeUpload` take the local path first, while the other uploads
// and all downloads begin with the remote one. Remote paths are wrapped in `exact` and local ones
// are not, so the wrapper must stay with its name when a list is changed.
void defineScp(Module& module) {
  using C = ClsScp;
  // The mode numbers of the two tree members do not mean the same. For a file present on both
  // sides, newer at the source and of equal size, mode 5 passes it over in `SyncTreeDownload`
  // (missing or another size) but sends it in `SyncTreeUpload` (missing, newer or another size); 4
  // and 6 differ as well, and unlisted values fall to "newer ones that exist". Failure also varies
  // by entry: `DownloadBinary` gives the bytes that had arrived, so a filled Buffer is no proof of
  // success, while the text downloads give null. `DownloadBd` appends, so bytes already in `bd`
  // stay in front.
  module.eventClass<C>("Scp")
      .talksToServer()
      .oneCommandAtATime()
      .doc(
          "Copies files, memory and whole trees with the SCP protocol, through the connection of an `Ssh` "
          "that "
          "has logged in. Each transfer runs the remote scp program on a channel of its own, which is closed "
          "when the transfer ends, whether it succeeded, failed or was aborted; the connection stays.")
      .logProperties()
      .heartbeatMs()
      .percentDoneScale()
      .abortCurrent()
      .uncommonOptions()
      .loadTaskCaller()
      .status("UseSsh", &C::UseSsh, {"ssh"})
      .doc(
          "Uses the connection of `ssh`, which must be connected and authenticated when a transfer starts. "
          "It "
          "turns the `StderrToStdout` of `ssh` off. Always true.")
      .property("SendEnv", &C::get_SendEnv, &C::put_SendEnv)
      .doc(
          "Environment variables to set before each remote scp runs, as a JSON object such as "
          "{\"LANG\":\"C\"}. A variable that the server refuses fails the transfer.")
      .property("UnixPermOverride", &C::get_UnixPermOverride, &C::put_UnixPermOverride)
      .doc(
          "Octal permissions, such as \"644\", that every uploaded file announces in place of its own; "
          "empty, "
          "the default, for none. A text that is not octal reads back empty.")
      .topic("Single files")
      .status("DownloadFile", &C::DownloadFile, {exact("remotePath"), "localPath"}, withAsync)
      .doc(
          "Downloads one remote file. The local file is replaced only once the whole file has arrived, and "
          "takes the remote times; it is made read-only when the remote file is. A symbolic link at "
          "`localPath` is followed, as any path of the caller's is: it stays, and the file it names takes "
          "the download (one that leads nowhere is replaced).")
      .status("DownloadBd", &C::DownloadBd, {exact("remotePath"), "bd"}, withAsync)
      .doc("Downloads one remote file and appends its bytes to `bd`.")
      .bytes("DownloadBinary", &C::DownloadBinary, {exact("remotePath")}, withAsync)
      .doc("The bytes of one remote file; on failure, what had arrived.")
      .text("DownloadBinaryEncoded", &C::DownloadBinaryEncoded, {exact("remotePath"), "encoding"}, withAsync)
      .doc("The bytes of one remote file in an encoding such as \"base64\" or \"hex\"; null on failure.")
      .text("DownloadString", &C::DownloadString, {exact("remotePath"), "charset"}, withAsync)
      .doc(
          "The text of one remote file, decoded from `charset`; null on failure, and when the bytes are not "
          "all "
          "text in `charset` (the log names the charset).")
      .status("UploadFile", &C::UploadFile, {"localFilePath", exact("remoteFilePath")}, withAsync)
      .doc(
          "Uploads one local file with its times and permissions (within 0777), and the bytes it holds, "
          "whatever size it claims (a file of /proc says 0). With \"FilenameOnly\" in "
          "`UncommonOptions` the remote scp is given the file's name instead of its directory.")
      .status("UploadBd", &C::UploadBd, {exact("remoteFilePath"), "bd"}, withAsync)
      .doc("Uploads the bytes of `bd`, which stay as they are, with the current time and mode 0644.")
      .status("UploadBinary", &C::UploadBinary, {exact("remoteFilePath"), "data"}, withAsync)
      .doc("Uploads the bytes of `data` with the current time and mode 0644.")
      .status("UploadBinaryEncoded", &C::UploadBinaryEncoded,
              {exact("remoteFilePath"), noNul("encodedData"), "encoding"}, withAsync)
      .doc(
          "Uploads the bytes that `encodedData` decodes to; false, uploading nothing, when it does not "
          "decode.")
      .status("UploadString", &C::UploadString, {exact("remoteFilePath"), content("text"), "charset"},
              withAsync)
      .doc(
          "Uploads a text in `charset`. False, with nothing sent, when `charset` cannot carry every "
          "character "
          "of the text; the log names the charset.")
      .topic("Trees")
      .property(noNul("SyncedFiles"), &C::get_SyncedFiles, &C::put_SyncedFiles)
      .doc("The relative paths of the files that the last synchronisation transferred, separated by CR LF.")
      .property(noNul("SyncMustMatch"), &C::get_SyncMustMatch, &C::put_SyncMustMatch)
      .doc(
          "Wildcard patterns, separated by semicolons, of the file names to transfer; empty for all. Case is "
          "ignored.")
      .property(noNul("SyncMustMatchDir"), &C::get_SyncMustMatchDir, &C::put_SyncMustMatchDir)
      .doc("Wildcard patterns of the directory names to enter below the root; empty for all.")
      .property(noNul("SyncMustNotMatch"), &C::get_SyncMustNotMatch, &C::put_SyncMustNotMatch)
      .doc("Wildcard patterns of the file names to pass over.")
      .property(noNul("SyncMustNotMatchDir"), &C::get_SyncMustNotMatchDir, &C::put_SyncMustNotMatchDir)
      .doc("Wildcard patterns of the directory names not to enter.")
      .status("SyncTreeDownload", &C::SyncTreeDownload,
              {exact("remoteDirRoot"), "localDirRoot", "mode", "recurse"}, withAsync)
      .doc(
          "Downloads the remote tree into the local one, each name saved as the server sends it. A name "
          "that cannot be a local one (empty, \".\", \"..\", or holding \"/\" or NUL) and a file sent "
          "twice are passed over and named in the log; the rest arrives, but the result is false. A "
          "symbolic link at a saved name is replaced by the file; a pipe, a socket or a device there is "
          "never written into and fails the call, as does a folder link on the way in every mode, "
          "with nothing written through it.\n"
          "@param mode 0 every file, 1 missing locally, 2 missing or newer, 5 missing or of another size, 6 "
          "missing, newer or of another size; 3, 4 and any other value newer ones that exist locally\n"
          "@param recurse false for the files of the root alone")
      .status("SyncTreeUpload", &C::SyncTreeUpload,
              {"localDirRoot", exact("remoteDirRoot"), "mode", "recurse"}, withAsync)
      .doc(
          "Uploads the local tree into the remote root, which must be a directory. A local folder that "
          "cannot be listed fails it; a file that cannot be opened, and a name that holds LF, which SCP "
          "cannot carry, are passed over, and make the result false once the rest is sent. Pipes, sockets "
          "and devices are passed over.\n@param mode 0 every "
          "file, "
          "1 missing remotely, 2 missing or newer, 4 missing or of another size, 5 missing, newer or of "
          "another size; 3, 6 and any other value newer ones that exist remotely\n@param recurse false for "
          "the files of the root alone");
}

}  // namespace quorvan::js
