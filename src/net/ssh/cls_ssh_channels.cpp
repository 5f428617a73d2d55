// Opening channels, requests, and sending.
#include "core/string_ops.h"
#include "core/url_object.h"
#include "net/socket/tcp_stream.h"
#include "net/ssh/ssh_call.h"

namespace quorvan {
namespace {

constexpr uint32_t maxWindowWaitMs = 60'000;

SshFields terminalSize(int columns, int rows, int width, int height) {
  return SshFields{}.u32(columns).u32(rows).u32(width).u32(height);
}

}  // namespace

int ClsSsh::openChannel(SshChannelOptions options, Call& call) {
  if (!call.checkConnected()) {
    call.log().logError("Not connected.");
    return noChannel;
  }
  if (!call.transport->isAuthenticated()) {
    call.log().logError("Must first authenticate with the SSH server.");
    return noChannel;
  }

  dropReleasedChannels();
  options.maxPacketSize = m_maxPacketSize;
  options.stderrToStdout = m_stderrToStdout;
  const Ref<SshChannel> channel = call.transport->beginOpenChannel(options, call.log());
  if (!channel) return noChannel;
  const bool opened =
      call.settle(call.transport->waitUntilOpen(*channel, m_readTimeoutMs, call.sp, call.log()));

  const LockedChannel answered{channel};
  m_channelOpenFailCode = static_cast<int>(answered->openFailCode);
  m_channelOpenFailReason = answered->openFailReason;
  if (!opened) return noChannel;

  const int number = static_cast<int>(channel->clientChannelNum);
  m_channels[number] = {channel};
  call.log().logDataLong("channelNum", number);
  return number;
}

int ClsSsh::OpenSessionChannel(ProgressEvent* events) {
  Call call{*this, "OpenSessionChannel", events};
  return call.finishWithChannel(openChannel({}, call));
}

int ClsSsh::OpenDirectTcpIpChannel(Text hostname, int port, ProgressEvent* events) {
  Call call{*this, "OpenDirectTcpIpChannel", events};
  if (!hostNameIsClean(hostname.getUtf8(), call.log())) return call.finishWithChannel(noChannel);
  call.log().logData("hostname", withPasswordsMasked(hostname.getUtf8()));
  call.log().logDataLong("port", port);
  return call.finishWithChannel(
      openChannel({.type = "direct-tcpip", .destination = {hostname.getUtf8(), port}}, call));
}

int ClsSsh::OpenCustomChannel(Text type, ProgressEvent* events) {
  Call call{*this, "OpenCustomChannel", events};
  call.log().logData("ChannelType", type);
  return call.finishWithChannel(openChannel({.type = type.getUtf8()}, call));
}

bool ClsSsh::sendRequest(int number, const SshTransport::Request& request, ByteView fields, Call& call) {
  if (!call.checkConnected()) return false;

  const Ref<SshChannel> channel = findChannel(number, call.log());
  if (!channel || !LockedChannel { channel } -> isOpen()) return call.log().fail("The channel is not open.");
  return call.settle(
      call.transport->sendRequest(*channel, request, fields, m_readTimeoutMs, call.sp, call.log()));
}

std::optional<DataBuffer> ClsSsh::encodeInput(std::string_view text, std::string_view charset,
                                              LogBase& log) const {
  std::optional<DataBuffer> bytes = stringToCharsetBytes(charset, text, log);
  if (bytes && m_caretControl) return applyCaretControl(*bytes);
  return bytes;
}

bool ClsSsh::sendReqExec(int channel, std::string_view command, Call& call) {
  const LogContextExitor context{call.log(), "sendReqExec"};
  call.log().logData("command", command);
  call.log().logData("reqExecCharset", m_reqExecCharset);

  const std::optional<DataBuffer> bytes = encodeInput(command, m_reqExecCharset, call.log());
  if (!bytes) return false;

  // The shell would run only what comes before it.
  if (containsChar(bytes->text(), '\0')) return call.log().fail("The command contains a NUL byte.");
  return sendRequest(channel, {"exec", "exec"}, SshFields{}.blob(*bytes), call);
}

bool ClsSsh::SendReqExec(int channel, Text command, ProgressEvent* events) {
  Call call{*this, "SendReqExec", events};
  return call.finish(sendReqExec(channel, command, call));
}

bool ClsSsh::sendReqPty(int channel, std::string_view terminal, ByteView size, Call& call) {
  if (!call.checkConnected()) return false;

  call.log().logData("termEnvVar", terminal);
  const bool isDumb = terminal.empty() || equalsIgnoreCase(terminal, "dumb");
  if (isDumb && containsSubstringNoCase(call.transport->serverVersion(), "FlowSsh: WinSSHD")) {
    call.log().logInfo("WinSSHD has a bug with 'dumb' or empty termEnvVar");
    call.log().logInfo("The correct behavior is to NOT send the PTY request.");
    call.log().logInfo("Returning SUCCESS because this was skipped.");
    return true;
  }

  const DataBuffer modes = m_terminalModes.encodeTerminalModes();
  return sendRequest(channel, {"pty-req", "PTY"}, SshFields{}.text(terminal).raw(size).blob(modes), call);
}

bool ClsSsh::SendReqPty(int channel, Text terminal, int columns, int rows, int width, int height,
                        ProgressEvent* events) {
  Call call{*this, "SendReqPty", events};
  return call.finish(sendReqPty(channel, terminal, terminalSize(columns, rows, width, height), call));
}

bool ClsSsh::SendReqSetEnv(int channel, Text name, Text value, ProgressEvent* events) {
  Call call{*this, "SendReqSetEnv", events};
  call.log().logData("envVarName", name);
  return call.finish(sendRequest(channel, {"env", "env"}, SshFields{}.text(name).text(value), call));
}

bool ClsSsh::SendReqShell(int channel, ProgressEvent* events) {
  Call call{*this, "SendReqShell", events};
  return call.finish(sendRequest(channel, {"shell", "shell"}, {}, call));
}

bool ClsSsh::SendReqSignal(int channel, Text name, ProgressEvent* events) {
  constexpr std::string_view prefix = "SIG";
  Call call{*this, "SendReqSignal", events};
  call.log().logData("signal", name);

  const std::string_view bareName = name.view().substr(name.view().starts_with(prefix) ? prefix.size() : 0);
  return call.finish(sendRequest(channel, {"signal", "signal", false}, SshFields{}.text(bareName), call));
}

bool ClsSsh::SendReqSubsystem(int channel, Text name, ProgressEvent* events) {
  Call call{*this, "SendReqSubsystem", events};
  call.log().logData("subsystem", name);
  return call.finish(sendRequest(channel, {"subsystem", "subsystem"}, SshFields{}.text(name), call));
}

bool ClsSsh::SendReqWindowChange(int channel, int columns, int rows, int width, int height,
                                 ProgressEvent* events) {
  Call call{*this, "SendReqWindowChange", events};
  const SshFields size = terminalSize(columns, rows, width, height);
  return call.finish(sendRequest(channel, {"window-change", "window-change", false}, size, call));
}

bool ClsSsh::SendReqX11Forwarding(int channel, bool singleConnection, Text protocol, Text cookie, int screen,
                                  ProgressEvent* events) {
  Call call{*this, "SendReqX11Forwarding", events};
  const SshFields fields = SshFields{}.flag(singleConnection).text(protocol).text(cookie).u32(screen);
  return call.finish(sendRequest(channel, {"x11-req", "X11 forwarding"}, fields, call));
}

bool ClsSsh::SendReqXonXoff(int, bool, ProgressEvent* events) {
  Call call{*this, "SendReqXonXoff", events};
  return call.fail("Only a server can send the xon-xoff request.");
}

bool ClsSsh::SetTtyMode(Text name, int value) {
  MethodFrame call{*this, "SetTtyMode"};
  call.log().logData("TtyModeName", name);
  call.log().logDataLong("TtyModeValue", value);
  return m_terminalModes.set(name, value) || call.fail("Not a valid TTY mode name");
}

void ClsSsh::ClearTtyModes() {
  const MethodFrame call{*this, "ClearTtyModes"};
  m_terminalModes.clear();
}

bool ClsSsh::channelSendData(int number, ByteView bytes, Call& call) {
  if (!call.checkConnected()) return false;

  const Ref<SshChannel> channel = findChannel(number, call.log());
  if (!channel) return false;
  if (LockedChannel { channel } -> isGone())
    return call.log().fail("Already received CLOSE on this channel.");
  if (LockedChannel { channel } -> sentEof) return call.log().fail("Already sent EOF on this channel.");

  const uint32_t timeoutMs = std::max<uint32_t>(m_readTimeoutMs, maxWindowWaitMs);
  call.monitor()->progressReset(static_cast<int64_t>(bytes.size()));
  return call.settle(
      call.transport->channelSendData(*channel, bytes, timeoutMs, call.monitor(), call.sp, call.log()));
}

bool ClsSsh::ChannelSendData(int channel, ByteView bytes, ProgressEvent* events) {
  Call call{*this, "ChannelSendData", events};
  return call.finish(channelSendData(channel, bytes, call));
}

bool ClsSsh::ChannelSendString(int channel, Text text, Text charset, ProgressEvent* events) {
  Call call{*this, "ChannelSendString", events};
  std::string lines = text.getUtf8();
  if (m_sendsBareLf) {
    call.log().logInfo("Using bare-LF line endings.");
    replaceAllOccurrences(lines, "\r\n", "\n");
  }

  const std::optional<DataBuffer> bytes = encodeInput(lines, charset, call.log());
  return call.finish(bytes && channelSendData(channel, *bytes, call));
}

bool ClsSsh::sendEnding(int number, void (ChannelPool::*send)(SshChannel&), Call& call) {
  if (!call.checkConnected()) return false;

  if (const LockedChannel channel = lockChannel(number, call.log())) {
    (call.transport->channels().*send)(*channel);
  } else {
    return call.log().fail("Channel not found");
  }
  return call.settle(call.transport->waitUntilSent(get_IdleTimeoutMs(), call.sp, call.log()));
}

bool ClsSsh::ChannelSendEof(int channel, ProgressEvent* events) {
  Call call{*this, "ChannelSendEof", events};
  return call.finish(sendEnding(channel, &ChannelPool::sendEof, call));
}

bool ClsSsh::ChannelSendClose(int channel, ProgressEvent* events) {
  Call call{*this, "ChannelSendClose", events};
  return call.finish(sendEnding(channel, &ChannelPool::sendClose, call));
}

}  // namespace quorvan
