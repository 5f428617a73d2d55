#pragma once

#include <map>

#include "net/ssh/cls_ssh_client.h"
#include "net/ssh/terminal.h"

namespace quorvan {

class ClsStringArray;

// The class `Ssh`: one connection with any number of channels for commands, shells and forwarded ports. The
// reading methods only wait; what arrives piles up in its channel until a `GetReceived` method takes it.
class ClsSsh final : public _clsSshClient {
public:
  using Text = const XString&;
  using MaybeText = std::optional<XString>;
  using MaybeBytes = std::optional<DataBuffer>;

  ClsSsh();
  ~ClsSsh() override;

  // The connection: cls_ssh.cpp

  bool Connect(Text hostname, int port, ProgressEvent* events);
  bool ConnectThroughSsh(ClsSsh& jump, Text hostname, int port, ProgressEvent* events);
  void Disconnect();
  MaybeText GetAuthMethods(ProgressEvent* events);
  bool ReKey(ProgressEvent* events);
  bool SendIgnore(ProgressEvent* events);

  bool get_CaretControl() const { return m_caretControl; }
  void put_CaretControl(bool on) { m_caretControl = on; }
  int get_ChannelOpenFailCode() const { return m_channelOpenFailCode; }
  XString get_ChannelOpenFailReason() const { return locked(m_channelOpenFailReason); }
  XString get_ClientIdentifier() const { return locked(m_settings.clientVersion); }
  void put_ClientIdentifier(Text text) { setLocked(m_settings.clientVersion, text.getUtf8()); }
  int get_DisconnectCode() const { return m_disconnectCode; }
  XString get_DisconnectReason() const { return locked(m_disconnectReason); }
  bool get_EnableCompression() const { return locked(m_settings.allowCompression); }
  void put_EnableCompression(bool on) { setLocked(m_settings.allowCompression, on); }
  XString get_ForceCipher() const { return locked(m_settings.forceCipher); }
  void put_ForceCipher(Text text) { setLocked(m_settings.forceCipher, text.getUtf8()); }
  XString get_HostKeyAlg() const { return locked(m_settings.preferRsaHostKey) ? "RSA" : "DSS"; }
  void put_HostKeyAlg(Text name);
  bool get_KeepSessionLog() const { return locked(m_settings.keepSessionLog); }
  void put_KeepSessionLog(bool on);
  int get_MaxPacketSize() const { return m_maxPacketSize; }
  void put_MaxPacketSize(int size) { m_maxPacketSize = size; }
  int get_NumOpenChannels() const { return static_cast<int>(openChannels().size()); }
  int get_ReadTimeoutMs() const { return m_readTimeoutMs; }
  void put_ReadTimeoutMs(int milliseconds) { m_readTimeoutMs = std::max(milliseconds, 0); }
  XString get_ReqExecCharset() const { return locked(m_reqExecCharset); }
  void put_ReqExecCharset(Text charset) { setLocked(m_reqExecCharset, charset); }
  XString get_ServerIdentifier() const { return locked(m_serverIdentifier); }
  XString get_SessionLog() const;
  bool get_StderrToStdout() const { return m_stderrToStdout; }
  void put_StderrToStdout(bool on);
  bool get_StripColorCodes() const { return m_stripColorCodes; }
  void put_StripColorCodes(bool on) { m_stripColorCodes = on; }

  void put_SoRcvBuf(int size) override;
  void put_SoSndBuf(int size) override;
  void put_TcpNoDelay(bool on) override;

  // Opening, requests and sending: cls_ssh_channels.cpp

  int OpenSessionChannel(ProgressEvent* events);
  int OpenDirectTcpIpChannel(Text hostname, int port, ProgressEvent* events);
  int OpenCustomChannel(Text type, ProgressEvent* events);

  bool SendReqExec(int channel, Text command, ProgressEvent* events);
  bool SendReqPty(int channel, Text terminal, int columns, int rows, int width, int height,
                  ProgressEvent* events);
  bool SendReqSetEnv(int channel, Text name, Text value, ProgressEvent* events);
  bool SendReqShell(int channel, ProgressEvent* events);
  bool SendReqSignal(int channel, Text name, ProgressEvent* events);
  bool SendReqSubsystem(int channel, Text name, ProgressEvent* events);
  bool SendReqWindowChange(int channel, int columns, int rows, int width, int height, ProgressEvent* events);
  bool SendReqX11Forwarding(int channel, bool singleConnection, Text protocol, Text cookie, int screen,
                            ProgressEvent* events);
  bool SendReqXonXoff(int channel, bool clientCanDo, ProgressEvent* events);
  bool SetTtyMode(Text name, int value);
  void ClearTtyModes();

  bool ChannelSendData(int channel, ByteView bytes, ProgressEvent* events);
  bool ChannelSendString(int channel, Text text, Text charset, ProgressEvent* events);
  bool ChannelSendEof(int channel, ProgressEvent* events);
  bool ChannelSendClose(int channel, ProgressEvent* events);

  // Waiting: cls_ssh_reading.cpp. A count of the bytes that are ready; -1 for a failure and -2 for a
  // time-out.

  int ChannelRead(int channel, ProgressEvent* events);
  int ChannelPoll(int channel, int pollTimeoutMs, ProgressEvent* events);
  int ChannelReadAndPoll(int channel, int pollTimeoutMs, ProgressEvent* events);
  int ChannelReadAndPoll2(int channel, int pollTimeoutMs, int maxNumBytes, ProgressEvent* events);
  bool ChannelReceiveToClose(int channel, ProgressEvent* events);
  bool ChannelReceiveUntilMatch(int channel, Text pattern, Text charset, bool caseSensitive,
                                ProgressEvent* events);
  bool ChannelReceiveUntilMatchN(int channel, ClsStringArray& patterns, Text charset, bool caseSensitive,
                                 ProgressEvent* events);

  // A channel's number; -1 for a time-out and -2 for a failure.
  int WaitForChannelMessage(int pollTimeoutMs, ProgressEvent* events);

  // A channel's state and data: cls_ssh_received.cpp

  bool ChannelIsOpen(int channel);
  bool ChannelReceivedClose(int channel);
  bool ChannelReceivedEof(int channel);
  bool ChannelReceivedExitStatus(int channel);
  int GetChannelExitStatus(int channel);
  int GetChannelNumber(int index);
  MaybeText GetChannelType(int index);
  void ChannelRelease(int channel);

  int GetReceivedNumBytes(int channel);
  MaybeBytes GetReceivedData(int channel);
  MaybeBytes GetReceivedDataN(int channel, int maxNumBytes);
  DataBuffer GetReceivedStderr(int channel);
  MaybeText GetReceivedStderrText(int channel, Text charset);
  MaybeText GetReceivedText(int channel, Text charset);
  MaybeText GetReceivedTextS(int channel, Text substring, Text charset);
  MaybeText PeekReceivedText(int channel, Text charset);

  // Whole commands: cls_ssh_quick.cpp

  MaybeText QuickCommand(Text command, Text charset, ProgressEvent* events);
  int QuickCmdSend(Text command, ProgressEvent* events);
  int QuickCmdCheck(int pollTimeoutMs, ProgressEvent* events);
  int QuickShell(ProgressEvent* events);

private:
  class Call;
  class LockedChannel;

  static constexpr int noChannel = -1;

  struct HeldChannel {
    Ref<SshChannel> channel;
    bool markedForRelease = false;  // it goes once it has closed
  };

  Ref<SshTransport> checkConnected(LogBase& log) override;
  void handleLostConnection(LogBase& log) override;
  bool connectWithRetry(const ClsSsh* jump, std::string_view hostname, int port, Call& call);
  void releaseTransport();
  void disconnect();

  int openChannel(SshChannelOptions options, Call& call);
  bool sendRequest(int channel, const SshTransport::Request& request, ByteView fields, Call& call);
  bool sendReqExec(int channel, std::string_view command, Call& call);
  bool sendReqPty(int channel, std::string_view terminal, ByteView size, Call& call);
  bool channelSendData(int channel, ByteView bytes, Call& call);
  bool sendEnding(int channel, void (ChannelPool::*send)(SshChannel&), Call& call);
  std::optional<DataBuffer> encodeInput(std::string_view text, std::string_view charset, LogBase& log) const;

  Ref<SshChannel> findChannel(int number, LogBase& log) const;
  LockedChannel lockChannel(int number, LogBase& log) const;
  std::vector<Ref<SshChannel>> openChannels() const;
  bool releaseChannel(int number);
  void dropReleasedChannels();
  DataBuffer take(SshChannel& channel, DataBuffer& pickup, size_t count, bool shifted = false);
  MaybeText takeText(SshChannel& channel, DataBuffer& pickup, ReceivedTextOrder& order, ShiftedTakes& shifts,
                     size_t count, std::string_view charset, LogBase& log);
  // Whether a take of `bytes`, the first of a pickup, would read them as text in the charset, as `takeText`
  // reads them, changing nothing; a log line where not.
  static bool readsAsText(ByteView bytes, bool atEnd, ReceivedTextOrder& order, ShiftedTakes& shifts,
                          std::string_view charset, LogBase& log);

  bool waitFor(SshChannel& channel, const std::function<bool()>& condition, uint32_t timeoutMs, Call& call);
  bool waitForNews(SshChannel& channel, uint32_t timeoutMs, Call& call);
  int channelRead(int number, uint32_t timeoutMs, Call& call);
  int channelReadAndPoll(int number, int pollTimeoutMs, int maxNumBytes, Call& call);
  bool channelReceiveUntilMatch(int number, const std::vector<std::string_view>& patterns,
                                std::string_view charset, bool caseSensitive, Call& call);

  int startCommand(std::string_view command, Call& call);
  void abandonChannel(int number);
  std::optional<int> findFinishedCommand() const;

  SshSettings m_settings;
  XString m_serverIdentifier;
  XString m_reqExecCharset = "ANSI";
  XString m_channelOpenFailReason;
  XString m_disconnectReason;
  _tsStringBuffer m_savedSessionLog;
  TerminalModes m_terminalModes;
  bool m_sendsBareLf = false;

  // Also those that have closed, and those of earlier connections.
  std::map<int, HeldChannel> m_channels;
  std::vector<int> m_quickCommands;

  AtomicValue<int> m_readTimeoutMs = 0;
  AtomicValue<int> m_maxPacketSize = 8192;
  AtomicValue<int> m_channelOpenFailCode = 0;
  AtomicValue<int> m_disconnectCode = 0;
  AtomicValue<bool> m_caretControl = false;
  AtomicValue<bool> m_stderrToStdout = true;
  AtomicValue<bool> m_stripColorCodes = true;
};

}  // namespace quorvan
