#include "basics/cls_string_array.h"
#include "docmodel/json/cls_json_object.h"
#include "js/classes/ssh_client_members.h"
#include "net/ssh/cls_ssh.h"

namespace quorvan::js {
namespace {

using C = ClsSsh;

void addProperties(ClassBuilder<C>& ssh) {
  ssh.heartbeatMs()
      .property("AuthFailReason", &C::get_AuthFailReason)
      .property("CaretControl", &C::get_CaretControl, &C::put_CaretControl)
      .property("ChannelOpenFailCode", &C::get_ChannelOpenFailCode)
      .property("ChannelOpenFailReason", &C::get_ChannelOpenFailReason)
      .property("ClientIdentifier", &C::get_ClientIdentifier, &C::put_ClientIdentifier)
      .property("ClientIpAddress", &C::get_ClientIpAddress, &C::put_ClientIpAddress)
      .property("ClientPort", &C::get_ClientPort, &C::put_ClientPort)
      .property("DisconnectCode", &C::get_DisconnectCode)
      .property("DisconnectReason", &C::get_DisconnectReason)
      .property("EnableCompression", &C::get_EnableCompression, &C::put_EnableCompression)
      .property("ForceCipher", &C::get_ForceCipher, &C::put_ForceCipher)
      .property("HostKeyAlg", &C::get_HostKeyAlg, &C::put_HostKeyAlg)
      .property("IsConnected", &C::get_IsConnected)
      .property("KeepSessionLog", &C::get_KeepSessionLog, &C::put_KeepSessionLog)
      .property("MaxPacketSize", &C::get_MaxPacketSize, &C::put_MaxPacketSize)
      .property("NumOpenChannels", &C::get_NumOpenChannels)
      .property("PasswordChangeRequested", &C::get_PasswordChangeRequested)
      .property("ReadTimeoutMs", &C::get_ReadTimeoutMs, &C::put_ReadTimeoutMs)
      .property("ReqExecCharset", &C::get_ReqExecCharset, &C::put_ReqExecCharset)
      .property("ServerIdentifier", &C::get_ServerIdentifier)
      .property("SessionLog", &C::get_SessionLog)
      .property("StderrToStdout", &C::get_StderrToStdout, &C::put_StderrToStdout)
      .property("StripColorCodes", &C::get_StripColorCodes, &C::put_StripColorCodes)
      .property("UserAuthBanner", &C::get_UserAuthBanner, &C::put_UserAuthBanner);
}

void addConnectionMethods(ClassBuilder<C>& ssh) {
  ssh.test("CheckConnection", &C::get_IsConnected)
      .none("Disconnect", &C::Disconnect)
      .text("GetAuthMethods", &C::GetAuthMethods, {}, withAsync)
      .object("LastJsonData", &C::LastJsonData)
      .count("QuickCmdCheck", &C::QuickCmdCheck, {"pollTimeoutMs"}, withAsync)
      .count("QuickCmdSend", &C::QuickCmdSend, {"command"}, withAsync)
      .text("QuickCommand", &C::QuickCommand, {"command", "charset"}, withAsync)
      .count("QuickShell", &C::QuickShell, {}, withAsync)
      .status("ReKey", &C::ReKey, {}, withAsync)
      .status("SendIgnore", &C::SendIgnore, {}, withAsync);
}

void addSendingMethods(ClassBuilder<C>& ssh) {
  ssh.status("ChannelSendClose", &C::ChannelSendClose, {"channel"}, withAsync)
      .status("ChannelSendData", &C::ChannelSendData, {"channel", "bytes"}, withAsync)
      .status("ChannelSendEof", &C::ChannelSendEof, {"channel"}, withAsync)
      .status("ChannelSendString", &C::ChannelSendString, {"channel", "text", "charset"}, withAsync)
      .none("ClearTtyModes", &C::ClearTtyModes)
      .count("OpenCustomChannel", &C::OpenCustomChannel, {"channelType"}, withAsync)
      .count("OpenDirectTcpIpChannel", &C::OpenDirectTcpIpChannel, {"hostname", "port"}, withAsync)
      .count("OpenSessionChannel", &C::OpenSessionChannel, {}, withAsync)
      .status("SendReqExec", &C::SendReqExec, {"channel", "command"}, withAsync)
      .status("SendReqPty", &C::SendReqPty,
              {"channel", "terminalType", "columns", "rows", "widthPixels", "heightPixels"}, withAsync)
      .status("SendReqSetEnv", &C::SendReqSetEnv, {"channel", "name", "value"}, withAsync)
      .status("SendReqShell", &C::SendReqShell, {"channel"}, withAsync)
      .status("SendReqSignal", &C::SendReqSignal, {"channel", "signalName"}, withAsync)
      .status("SendReqSubsystem", &C::SendReqSubsystem, {"channel", "subsystemName"}, withAsync)
      .test("SendReqWindowChange", &C::SendReqWindowChange,
            {"channel", "columns", "rows", "widthPixels", "heightPixels"}, withAsync)
      .test("SendReqX11Forwarding", &C::SendReqX11Forwarding,
            {"channel", "singleConnection", "authProtocol", "authCookie", "screen"}, withAsync)
      .test("SendReqXonXoff", &C::SendReqXonXoff, {"channel", "clientCanDo"}, withAsync)
      .test("SetTtyMode", &C::SetTtyMode, {"name", "value"});
}

void addReceivingMethods(ClassBuilder<C>& ssh) {
  ssh.test("ChannelIsOpen", &C::ChannelIsOpen, {"channel"})
      .count("ChannelPoll", &C::ChannelPoll, {"channel", "pollTimeoutMs"}, withAsync)
      .count("ChannelRead", &C::ChannelRead, {"channel"}, withAsync)
      .count("ChannelReadAndPoll", &C::ChannelReadAndPoll, {"channel", "pollTimeoutMs"}, withAsync)
      .count("ChannelReadAndPoll2", &C::ChannelReadAndPoll2, {"channel", "pollTimeoutMs", "maxNumBytes"},
             withAsync)
      .test("ChannelReceivedClose", &C::ChannelReceivedClose, {"channel"})
      .test("ChannelReceivedEof", &C::ChannelReceivedEof, {"channel"})
      .test("ChannelReceivedExitStatus", &C::ChannelReceivedExitStatus, {"channel"})
      .status("ChannelReceiveToClose", &C::ChannelReceiveToClose, {"channel"}, withAsync)
      .status("ChannelReceiveUntilMatch", &C::ChannelReceiveUntilMatch,
              {"channel", "pattern", "charset", "caseSensitive"}, withAsync)
      .status("ChannelReceiveUntilMatchN", &C::ChannelReceiveUntilMatchN,
              {"channel", "patterns", "charset", "caseSensitive"}, withAsync)
      .none("ChannelRelease", &C::ChannelRelease, {"channel"})
      .count("GetChannelExitStatus", &C::GetChannelExitStatus, {"channel"})
      .count("GetChannelNumber", &C::GetChannelNumber, {"index"})
      .text("GetChannelType", &C::GetChannelType, {"index"})
      .bytes("GetReceivedData", &C::GetReceivedData, {"channel"})
      .bytes("GetReceivedDataN", &C::GetReceivedDataN, {"channel", "maxNumBytes"})
      .count("GetReceivedNumBytes", &C::GetReceivedNumBytes, {"channel"})
      .bytes("GetReceivedStderr", &C::GetReceivedStderr, {"channel"})
      .text("GetReceivedStderrText", &C::GetReceivedStderrText, {"channel", "charset"})
      .text("GetReceivedText", &C::GetReceivedText, {"channel", "charset"})
      .text("GetReceivedTextS", &C::GetReceivedTextS, {"channel", "substring", "charset"})
      .text("PeekReceivedText", &C::PeekReceivedText, {"channel", "charset"})
      .count("WaitForChannelMessage", &C::WaitForChannelMessage, {"pollTimeoutMs"}, withAsync);
}

}  // namespace

void defineSsh(Module& module) {
  auto ssh = module.eventClass<C>("Ssh");
  addSshClientMembers(ssh);
  addProperties(ssh);
  addConnectionMethods(ssh);
  addSendingMethods(ssh);
  addReceivingMethods(ssh);
}

}  // namespace quorvan::js
