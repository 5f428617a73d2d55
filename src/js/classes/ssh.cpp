#include "basics/cls_string_array.h"
#include "docmodel/json/cls_json_object.h"
#include "js/classes/ssh_client_members.h"
#include "net/ssh/cls_ssh.h"

namespace quorvan::js {
namespace {

using C = ClsSsh;

// The class's own members under the headings "Connecting" and "Logging in", which the shared ones open.
void addConnection(ClassBuilder<C>& ssh) {
  ssh.none("Disconnect", &C::Disconnect)
      .doc("Closes the connection, for every object that shares it; the channels keep what they received.")
      .property("IsConnected", &C::get_IsConnected)
      .doc("Whether the connection to the server is open.")
      .test("CheckConnection", &C::get_IsConnected)
      .doc("Whether the connection to the server is open, as `IsConnected`.")
      .status("SendIgnore", &C::SendIgnore, {}, withAsync)
      .doc(
          "Sends an IGNORE message, which keeps an idle connection alive; false when the connection is lost.")
      .status("ReKey", &C::ReKey, {}, withAsync)
      .doc("Runs a new key exchange on the connection; false when it fails.")
      .property("ServerIdentifier", &C::get_ServerIdentifier)
      .doc("The version line that the server sent, such as \"SSH-2.0-OpenSSH_9.6\"; empty before `Connect`.")
      .property(exact("ClientIdentifier"), &C::get_ClientIdentifier, &C::put_ClientIdentifier)
      .doc("The version line sent to the server; \"SSH-2.0-PuTTY_Release_0.70\" by default.")
      .property("DisconnectCode", &C::get_DisconnectCode)
      .doc("The reason code of the server's DISCONNECT message; 0 when it sent none.")
      .property("DisconnectReason", &C::get_DisconnectReason)
      .doc("The text of the server's DISCONNECT message; empty when it sent none.")
      .property("ClientIpAddress", &C::get_ClientIpAddress, &C::put_ClientIpAddress)
      .doc("The local IP address to connect from; empty, the default, to let the system choose.")
      .property("ClientPort", &C::get_ClientPort, &C::put_ClientPort)
      .doc("The local port to connect from; 0, the default, to let the system choose.")
      .property("EnableCompression", &C::get_EnableCompression, &C::put_EnableCompression)
      .doc(
          "Set true to offer zlib compression; false by default. When the server then drops the connection, "
          "`Connect` tries once more without it, and sets this false.")
      .property("ForceCipher", &C::get_ForceCipher, &C::put_ForceCipher)
      .doc(
          "The ciphers to offer, separated by commas, such as \"aes256-ctr\"; empty, the default, for all "
          "that are built in but RC4 (\"arcfour128\" and \"arcfour256\"), which only a list that names "
          "them offers.")
      .property("HostKeyAlg", &C::get_HostKeyAlg, &C::put_HostKeyAlg)
      .doc(
          "\"RSA\", the default, to offer the RSA host key algorithms first, with SHA-2 signatures before "
          "SHA-1, and DSS last; a name of DSA, such as \"DSS\" or \"ssh-dss\", reads back as \"DSS\" and "
          "offers DSS first. Any other name, such as \"ecdsa-sha2-nistp256\", reads back as \"RSA\".")
      .property("KeepSessionLog", &C::get_KeepSessionLog, &C::put_KeepSessionLog)
      .doc("Set true to record the messages of the connection in `SessionLog`; false by default.")
      .property("SessionLog", &C::get_SessionLog)
      .doc("The messages recorded while `KeepSessionLog` was true, kept after the connection ends.")
      .object("LastJsonData", &C::LastJsonData)
      .doc(
          "Details of the last call as JSON, such as the algorithms that `Connect` agreed on, or how a login "
          "went.");
  ssh.heartbeatMs();
}

void addLogin(ClassBuilder<C>& ssh) {
  ssh.text("GetAuthMethods", &C::GetAuthMethods, {}, withAsync)
      .doc(
          "The login methods that the server offers, such as \"publickey,password\"; null on failure. It "
          "ends the connection, as servers allow only one user name on it.")
      .property("AuthFailReason", &C::get_AuthFailReason)
      .doc(
          "Why the last login failed: 0 it did not, 1 no connection, 2 the key cannot be used, 3 no method "
          "that both accept, 4 a protocol error, 5 refused, 6 already logged in, 7 a password change is "
          "needed.")
      .property("PasswordChangeRequested", &C::get_PasswordChangeRequested)
      .doc("Whether the server asked for a new password at the last login.")
      .property("UserAuthBanner", &C::get_UserAuthBanner, &C::put_UserAuthBanner)
      .doc("The banner that the server sent at the last login; empty when it sent none.");
}

void addCommands(ClassBuilder<C>& ssh) {
  ssh.topic("Commands")
      .text("QuickCommand", &C::QuickCommand, {exact("command"), "charset"}, withAsync)
      .doc(
          "Runs `command` on a channel of its own, waits, up to `ReadTimeoutMs`, until its output ends, and "
          "returns that output decoded from `charset`; null on failure, a time-out, or output that is not "
          "text in `charset`. With `StderrToStdout` on, the output includes stderr.")
      .signedCount("QuickCmdSend", &C::QuickCmdSend, {exact("command")}, withAsync)
      .doc(
          "Starts `command` on a channel of its own and returns the channel's number, without waiting; -1 on "
          "failure.")
      .count("QuickCmdCheck", &C::QuickCmdCheck, {"pollTimeoutMs"}, withAsync)
      .doc(
          "The channel of a command from `QuickCmdSend` that has finished, waiting up to `pollTimeoutMs` "
          "milliseconds; -1 when none has, -2 on failure or when none was started, which sets "
          "`LastMethodSuccess` false.")
      .signedCount("QuickShell", &C::QuickShell, {}, withAsync)
      .doc(
          "Opens a channel with a \"dumb\" 80 by 24 terminal and a shell, and returns its number; -1 on "
          "failure.")
      .property("ReqExecCharset", &C::get_ReqExecCharset, &C::put_ReqExecCharset)
      .doc("The charset in which commands are sent; \"ANSI\" (Windows-1252) by default.")
      .property("StderrToStdout", &C::get_StderrToStdout, &C::put_StderrToStdout)
      .doc(
          "Whether a channel's stderr goes into its output with stdout; true by default, so that "
          "`GetReceivedStderrText` is empty until it is switched off.")
      .property("StripColorCodes", &C::get_StripColorCodes, &C::put_StripColorCodes)
      .doc(
          "Whether `GetReceivedText` and `GetReceivedTextS` drop terminal escape sequences, before "
          "`GetReceivedTextS` looks for its substring, and `ChannelReceiveUntilMatch` searches without them; "
          "true by default. A sequence that the end of what has come cuts stays until the rest of it comes, "
          "or the channel has EOF. Under UTF-16 and UTF-32 they are found among whole characters, so no "
          "other character loses a byte.")
      .property("CaretControl", &C::get_CaretControl, &C::put_CaretControl)
      .doc(
          "Set true to send \"^C\" and the like in commands and text as control characters; false by "
          "default.");
}

void addChannels(ClassBuilder<C>& ssh) {
  ssh.topic("Channels")
      .signedCount("OpenSessionChannel", &C::OpenSessionChannel, {}, withAsync)
      .doc(
          "Opens a session channel, for a command, shell or subsystem, and returns its number; -1 on "
          "failure.")
      .signedCount("OpenDirectTcpIpChannel", &C::OpenDirectTcpIpChannel, {"hostname", "port"}, withAsync)
      .doc(
          "Opens a channel that the server connects to `hostname` on `port`, and returns its number; -1 "
          "when it refuses, with its reason in `ChannelOpenFailReason`.")
      .signedCount("OpenCustomChannel", &C::OpenCustomChannel, {"channelType"}, withAsync)
      .doc("Opens a channel of the type named, and returns its number; -1 on failure.")
      .property("ChannelOpenFailCode", &C::get_ChannelOpenFailCode)
      .doc("The reason code with which the server refused the last channel; 0 when it did not.")
      .property("ChannelOpenFailReason", &C::get_ChannelOpenFailReason)
      .doc("The text with which the server refused the last channel; empty when it did not.")
      .property("NumOpenChannels", &C::get_NumOpenChannels)
      .doc("How many channels of the connection are open.")
      .count("GetChannelNumber", &C::GetChannelNumber, {"index"})
      .doc("The number of the open channel at `index`, from 0; -1 when there is none there.")
      .text("GetChannelType", &C::GetChannelType, {"index"})
      .doc("The type, such as \"session\", of the open channel at `index`; null when there is none there.")
      .test("ChannelIsOpen", &C::ChannelIsOpen, {"channel"})
      .doc("Whether the channel is open.")
      .none("ChannelRelease", &C::ChannelRelease, {"channel"})
      .doc("Lets the object forget the channel once it has closed.")
      .property("MaxPacketSize", &C::get_MaxPacketSize, &C::put_MaxPacketSize)
      .doc(
          "The largest packet, in bytes, that a new channel accepts from the server, from 256 to 32,768; "
          "8,192 by default.")
      .property("ReadTimeoutMs", &C::get_ReadTimeoutMs, &C::put_ReadTimeoutMs)
      .doc("Milliseconds that a read of a channel waits; 0, the default, for no practical limit.");
}

void addRequests(ClassBuilder<C>& ssh) {
  ssh.topic("Requests")
      .status("SendReqExec", &C::SendReqExec, {"channel", exact("command")}, withAsync)
      .doc(
          "Runs `command`, sent in `ReqExecCharset`, on the session channel; false when the server refuses "
          "or the command holds a NUL character.")
      .status("SendReqShell", &C::SendReqShell, {"channel"}, withAsync)
      .doc("Starts a shell on the session channel; false when the server refuses.")
      .status("SendReqSubsystem", &C::SendReqSubsystem, {"channel", exact("subsystemName")}, withAsync)
      .doc("Starts a subsystem, such as \"sftp\", on the session channel; false when the server refuses.")
      .status("SendReqPty", &C::SendReqPty,
              {"channel", "terminalType", "columns", "rows", "widthPixels", "heightPixels"}, withAsync)
      .doc(
          "Asks for a terminal on the session channel, with the modes of `SetTtyMode`; false when the server "
          "refuses.\n"
          "@param terminalType Such as \"xterm\" or \"dumb\".")
      .status("SendReqSetEnv", &C::SendReqSetEnv, {"channel", exact("name"), exact("value")}, withAsync)
      .doc("Sets an environment variable for the command or shell to come; false when the server refuses.")
      .status("SendReqSignal", &C::SendReqSignal, {"channel", "signalName"}, withAsync)
      .doc(
          "Sends a signal to the command on the channel, without waiting for an answer.\n"
          "@param signalName Such as \"TERM\" or \"SIGTERM\".")
      .test("SendReqWindowChange", &C::SendReqWindowChange,
            {"channel", "columns", "rows", "widthPixels", "heightPixels"}, withAsync)
      .doc("Tells the server that the terminal's size has changed; false when it cannot be sent.")
      .test("SendReqX11Forwarding", &C::SendReqX11Forwarding,
            {"channel", "singleConnection", "authProtocol", "authCookie", "screen"}, withAsync)
      .doc(
          "Asks for X11 forwarding on the session channel; false when the server refuses. The channels that "
          "the server then opens are refused.")
      .test("SendReqXonXoff", &C::SendReqXonXoff, {"channel", "clientCanDo"}, withAsync)
      .doc("Not for a client, as only a server sends it: always false.")
      .status("SetTtyMode", &C::SetTtyMode, {"name", "value"})
      .doc(
          "Sets a terminal mode, such as \"ECHO\" to 0, for the next `SendReqPty`; false when the name is "
          "not a mode, which sets `LastMethodSuccess` false.")
      .none("ClearTtyModes", &C::ClearTtyModes)
      .doc("Forgets the modes that `SetTtyMode` set.");
}

void addSending(ClassBuilder<C>& ssh) {
  ssh.topic("Sending")
      .status("ChannelSendData", &C::ChannelSendData, {"channel", "bytes"}, withAsync)
      .doc("Sends `bytes` on the channel; false when it has closed or sent EOF.")
      .status("ChannelSendString", &C::ChannelSendString, {"channel", content("text"), "charset"}, withAsync)
      .doc("Sends `text`, encoded in `charset`, on the channel; false when it has closed or sent EOF.")
      .status("ChannelSendEof", &C::ChannelSendEof, {"channel"}, withAsync)
      .doc(
          "Tells the server that nothing more will be sent on the channel; false when there is no such "
          "channel or the message cannot be sent.")
      .status("ChannelSendClose", &C::ChannelSendClose, {"channel"}, withAsync)
      .doc(
          "Closes the channel from this side; false when there is no such channel or the message cannot be "
          "sent.");
}

void addReceiving(ClassBuilder<C>& ssh) {
  ssh.topic("Waiting for output")
      .count("ChannelRead", &C::ChannelRead, {"channel"}, withAsync)
      .doc(
          "Waits, up to `ReadTimeoutMs`, for data or an event such as EOF on the channel, and returns how "
          "many bytes are ready to take, which may be 0; at once for a channel that has closed. -1 on "
          "failure, which sets `LastMethodSuccess` false (not connected, no such channel, the connection "
          "lost), or when the wait ends in a close with nothing to take; -2 on a time-out.")
      .count("ChannelPoll", &C::ChannelPoll, {"channel", "pollTimeoutMs"}, withAsync)
      .doc("`ChannelRead` waiting up to `pollTimeoutMs` milliseconds instead, 0 not at all.")
      .count("ChannelReadAndPoll", &C::ChannelReadAndPoll, {"channel", "pollTimeoutMs"}, withAsync)
      .doc(
          "Waits, up to `IdleTimeoutMs`, for output to begin, then goes on reading until `pollTimeoutMs` "
          "milliseconds pass without more, the output ends, or `ReadTimeoutMs` passes. Returns how many "
          "bytes are ready; -1 on failure, which sets `LastMethodSuccess` false, -2 when nothing came.")
      .count("ChannelReadAndPoll2", &C::ChannelReadAndPoll2, {"channel", "pollTimeoutMs", "maxNumBytes"},
             withAsync)
      .doc("`ChannelReadAndPoll` that also stops once `maxNumBytes` bytes are ready (0 for no limit).")
      .status("ChannelReceiveToClose", &C::ChannelReceiveToClose, {"channel"}, withAsync)
      .doc("Waits, up to `ReadTimeoutMs`, until the server closes the channel; false on failure.")
      .status("ChannelReceiveUntilMatch", &C::ChannelReceiveUntilMatch,
              {"channel", content("pattern"), "charset", "caseSensitive"}, withAsync)
      .doc(
          "Waits until the channel's output or stderr contains `pattern`, in which `*` stands for any text; "
          "false on a time-out, when EOF came first, or at once when `charset` cannot carry `pattern`. A "
          "match "
          "counts only at a character's start, also where a character takes several bytes (as in "
          "\"shift_jis\"), and under \"utf-16\" and \"utf-32\" in the byte order that the start of the "
          "stream gives, as `GetReceivedTextS` finds it. With `StripColorCodes` the output is searched "
          "without its escape sequences, as `GetReceivedText` gives it. A match among bytes that are no text "
          "in `charset` fails the wait, as the take after it would fail; the bytes checked are those up to "
          "where the match ends in the output, so bytes that are no text after it leave the wait true.\n"
          "@param charset The charset of the output, such as \"utf-8\"; \"unicode\" is read as UTF-8.")
      .status("ChannelReceiveUntilMatchN", &C::ChannelReceiveUntilMatchN,
              {"channel", "patterns", "charset", "caseSensitive"}, withAsync)
      .doc(
          "`ChannelReceiveUntilMatch` for any one of `patterns`.\n"
          "@param charset The charset of the output, such as \"utf-8\".")
      .count("WaitForChannelMessage", &C::WaitForChannelMessage, {"pollTimeoutMs"}, withAsync)
      .doc(
          "Waits up to `pollTimeoutMs` milliseconds for any channel to get a message, and returns its "
          "number; -1 on a time-out, -2 on failure, which sets `LastMethodSuccess` false.")
      .test("ChannelReceivedEof", &C::ChannelReceivedEof, {"channel"})
      .doc("Whether the server has sent EOF on the channel.")
      .test("ChannelReceivedClose", &C::ChannelReceivedClose, {"channel"})
      .doc("Whether the server has closed the channel.")
      .test("ChannelReceivedExitStatus", &C::ChannelReceivedExitStatus, {"channel"})
      .doc("Whether the command of the channel has sent its exit status.")
      .count("GetChannelExitStatus", &C::GetChannelExitStatus, {"channel"})
      .doc(
          "The exit status of the command of the channel; 0 when none has come. Read it before taking the "
          "last output, after which a closed channel is forgotten.");

  ssh.topic("Taking output")
      .count("GetReceivedNumBytes", &C::GetReceivedNumBytes, {"channel"})
      .doc("How many bytes of output the channel holds; -1 when there is no such channel.")
      .bytes("GetReceivedData", &C::GetReceivedData, {"channel"})
      .doc("Takes all the output that the channel holds; an empty Buffer when there is no such channel.")
      .bytes("GetReceivedDataN", &C::GetReceivedDataN, {"channel", "maxNumBytes"})
      .doc(
          "Takes at most `maxNumBytes` bytes of the channel's output; an empty Buffer when there is no such "
          "channel. Text taken after them reads as if they had been decoded: a shift, or a character, that "
          "they cut goes with them.")
      .text("GetReceivedText", &C::GetReceivedText, {"channel", "charset"})
      .doc(
          "Takes all the channel's output as text decoded from `charset`; null when there is no such "
          "channel, and when the output is not all text in the charset, which then stays in the channel, "
          "with the charset named in `LastErrorText`. A character cut at the end of what has come stays "
          "until the rest of it comes. In a charset that shifts state (\"iso-2022-jp\", \"utf-7\"...) "
          "each take reads in the state that the last one left, so text taken in pieces is the text taken "
          "whole; bytes taken otherwise (`GetReceivedData`, text in another charset) move the state past "
          "them, before the first text take too, a character that they cut going with them (while its "
          "rest has not all come the take gives \"\" and leaves it; cut short by the end, it fails the "
          "take), and a take that fails or a look leaves it. Where bytes taken as bytes after a text take "
          "in another charset ran on past 4 KiB with no byte below '0', and the place of a character that "
          "they cut cannot be known in this one, the take fails and leaves them. Under \"utf-16\" or "
          "\"utf-32\" the channel's first text gives the byte order of the "
          "rest: a mark there is dropped, and a later U+FEFF is a character.")
      .text("GetReceivedTextS", &C::GetReceivedTextS, {"channel", content("substring"), "charset"})
      .doc(
          "Takes the channel's output up to and including `substring`, as text; empty when the substring "
          "has not arrived, null when there is no such channel, when the charset cannot carry `substring`, "
          "and when the output is not all text in the charset, which then stays in the channel. Under UTF-16 "
          "and UTF-32 the substring is looked for at the start of a character, in the channel's byte order.")
      .text("PeekReceivedText", &C::PeekReceivedText, {"channel", "charset"})
      .doc(
          "The channel's output as text, leaving it there; null when there is no such channel, and when the "
          "output is not all text in the charset, with the charset named in `LastErrorText`. A character "
          "cut at the end of what has come is left out. Under \"utf-16\" or \"utf-32\" it reads in the byte "
          "order that the channel's first text took, and takes none itself; in a charset that shifts state, "
          "in the state that the last take left, which it leaves as it was.")
      .bytes("GetReceivedStderr", &C::GetReceivedStderr, {"channel"})
      .doc("Takes the stderr output that the channel holds; empty while `StderrToStdout` is on.")
      .text("GetReceivedStderrText", &C::GetReceivedStderrText, {"channel", "charset"})
      .doc(
          "Takes the channel's stderr output as text; empty while `StderrToStdout` is on, null when there is "
          "no such channel, and when the output is not all text in the charset, which then stays in the "
          "channel. Cut characters, the shift state and the byte order are kept as for `GetReceivedText`, "
          "apart from stdout's.");
}

}  // namespace

void defineSsh(Module& module) {
  auto ssh = module.eventClass<C>("Ssh").talksToServer().oneCommandAtATime();
  ssh.doc(
      "An SSH-2 client: one connection, with any number of channels for commands, shells, subsystems and "
      "forwarded ports. What a channel receives piles up until a `GetReceived` method takes it.");
  addSshConnectionMembers(ssh);
  addConnection(ssh);
  addSshLoginMembers(ssh);
  addLogin(ssh);
  addCommands(ssh);
  addChannels(ssh);
  addRequests(ssh);
  addSending(ssh);
  addReceiving(ssh);
  addSshProxyMembers(ssh);
}

}  // namespace quorvan::js
