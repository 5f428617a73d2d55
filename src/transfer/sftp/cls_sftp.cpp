// Connecting, starting the SFTP session, and the properties that reach a live connection.
#include "transfer/sftp/cls_sftp.h"

#include "core/ascii.h"
#include "core/numbers.h"
#include "net/ssh/cls_ssh.h"
#include "transfer/sftp/sftp_call.h"

namespace quorvan {
namespace {

constexpr uint32_t highestVersion = 6;

// These servers speak version 3 only, whatever they announce.
constexpr std::string_view version3Servers[] = {"SSH-2.0-VShell_0", "SSH-2.0-VShell_1", "SSH-2.0-VShell_2",
                                                "mod_sftp", "SSH-2.0-Maverick_SSHD"};

// The Co:Z server of IBM mainframes announces an extension in its maker's domain.
constexpr std::string_view cozExtensionDomain = "@dovetail.com";

}  // namespace

ClsSFtp::ClsSFtp() {
  put_ConnectTimeoutMs(30'000);
}

ClsSFtp::~ClsSFtp() {
  releaseSession();
}

Ref<SshTransport> ClsSFtp::checkConnected(LogBase& log) {
  if (Ref<SshTransport> transport = getSshTransport()) {
    if (transport->isConnected()) return transport;
    handleLostConnection(log);
    return log.fail("No longer connected to the SSH server.");
  }
  return log.fail("Must first connect to the SSH server.");
}

void ClsSFtp::handleLostConnection(LogBase& log) {
  const Ref<SshTransport> transport = getSshTransport();
  const std::optional<SshTransport::Ending> ending = transport ? transport->ending() : std::nullopt;
  if (!ending) return;

  m_disconnectCode = static_cast<int>(ending->disconnectCode);
  m_disconnectReason = ending->disconnectReason;
  if (ending->serverDisconnected) {
    log.logInfo("Received SSH disconnect.");
    log.logDataLong("disconnectCode", m_disconnectCode);
    log.logData("disconnectReason", m_disconnectReason);
  } else {
    log.logError("Socket connection lost, channel closed.");
  }
  releaseSession();
}

// The session ends with the connection; what the object learnt of it goes too.
void ClsSFtp::releaseSession() {
  const Ref<SshTransport> transport = getSshTransport();
  m_session.reset();
  if (!transport) return;
  m_savedSessionLog.setString(transport->sessionLog().text());
  setSshTransport(nullptr);
}

void ClsSFtp::dropConnection() {
  if (const auto transport = getSshTransport()) {
    transport->sendDisconnect();
    transport->forceSocketClose();
  }
  releaseSession();
}

bool ClsSFtp::Connect(Text hostname, int port, ProgressEvent* events) {
  Call call{*this, "Connect_SFtp", events};
  return call.finish(connect(nullptr, hostname, port, call));
}

bool ClsSFtp::ConnectThroughSsh(ClsSsh& ssh, Text hostname, int port, ProgressEvent* events) {
  Call call{*this, "ConnectThroughSsh", events};
  return call.finish(connect(&ssh, hostname, port, call));
}

bool ClsSFtp::connect(const ClsSsh* jump, std::string_view hostname, int port, Call& call) {
  LogBase& log = call.log();
  if (jump && log.isVerbose()) log.logInfo("Connecting through SSH...");
  dropConnection();
  m_serverIdentifier.clear();
  m_initializeFailCode = 0;
  m_initializeFailReason.clear();
  m_disconnectCode = 0;
  m_disconnectReason.clear();
  m_handles.clear();
  m_cache.clear();
  m_cacheNext = 0;
  m_homeIsRoot = false;

  if (port == 21) {
    const LogContextExitor warning{log, "warning"};
    log.logError("SFTP is a subsystem of SSH and requires connecting to an SSH server.");
    log.logError("Connecting to an FTP server is incorrect.");
    log.logError("The FTP protocol is unrelated to SSH.");
  }
  std::string host{hostname};
  if (host.starts_with("sftp://")) host.erase(0, 7);
  if (const size_t scheme = host.find("ftp://"); scheme != std::string::npos) host.erase(scheme, 6);

  Ref<SshTransport> transport;
  for (bool mayRetry = m_settings.allowCompression;; mayRetry = false) {
    transport = connectTransport(jump, host, port, m_settings, call.sp, log);
    if (!transport) return false;
    if (transport->sendIgnore(call.sp, log) && transport->isConnected()) break;

    // Some servers agree to compress, and hang up at the first compressed packet.
    log.logError("Lost connection after sending IGNORE.");
    if (!mayRetry || call.sp.aborted) return false;
    m_settings.allowCompression = false;
  }

  setSshTransport(transport);
  m_serverIdentifier = transport->serverVersion();
  return true;
}

bool ClsSFtp::InitializeSftp(ProgressEvent* events) {
  Call call{*this, "InitializeSftp", events};
  return call.finish(initSftp(call));
}

bool ClsSFtp::initSftp(Call& call) {
  LogBase& log = call.log();
  const LogContextExitor context{log, "initSftp"};
  if (!call.checkConnected()) return false;
  log.logData("sshServerVersion", call.transport->serverVersion());
  if (!call.transport->isAuthenticated()) {
    return log.fail(
        "Not yet authenticated.  Call AuthenticatePw or AuthenticatePk prior to calling InitialilzeSftp.  "
        "Make "
        "sure the authenticate method returns a success status.");
  }
  if (m_session) return log.fail("InitializeSftp was already called once for this connection.");

  // Two servers cannot take the usual packet size.
  if (containsSubstringNoCase(m_serverIdentifier, "VShell_3") && m_maxPacketSize > 32'768) {
    m_maxPacketSize = 32'768;
    log.logInfo("Using 32K max download chunk size because of old VShell server limitations.");
  } else if (containsSubstringNoCase(m_serverIdentifier, "comForte") && m_maxPacketSize > 24'576) {
    m_maxPacketSize = 24'576;
    log.logInfo("Using 24K max download chunk size...");
  }
  SshChannelOptions options{.maxPacketSize = static_cast<uint32_t>(m_maxPacketSize.get()),
                            .stderrToStdout = false,
                            .isBounded = true};
  const Ref<SshChannel> channel = call.transport->beginOpenChannel(options, log);
  if (!channel) return false;
  const bool opened = call.transport->waitUntilOpen(*channel, timeoutMs(), call.sp, log);
  {
    const CritSecExitor lock{call.transport->guard()};
    m_initializeFailCode = static_cast<int>(channel->openFailCode);
    m_initializeFailReason = channel->openFailReason;
  }
  if (!opened) {
    handleLostConnection(log);
    return false;
  }
  log.logInfo("Session channel successfully opened.");
  log.logDataLong("channelNum", channel->clientChannelNum);

  m_session = std::make_unique<Session>();
  m_session->channel = std::make_unique<SftpChannel>(call.transport, channel, m_nextRequestId);
  const SshTransport::Request subsystem{.type = "subsystem", .label = "subsystem"};
  if (!call.transport->sendRequest(*channel, subsystem, SshFields{}.text("sftp"), timeoutMs(), call.sp,
                                   log)) {
    m_session.reset();
    handleLostConnection(log);
    return false;
  }

  if (!readVersion(call)) {
    // The session's stream is now out of step: the connection is of no further use for SFTP.
    dropConnection();
    return false;
  }
  m_session->initialized = true;

  // Whether "/x" and "x" name the same file, so that a retry in the other form cannot reach another one.
  const std::optional<std::string> home = realPath(call, ".", {});
  if (!getSshTransport()) return log.fail("The session ended during its first request.");
  m_homeIsRoot = home == "/";
  if (const std::string errors = m_session->channel->takeStderr(); !errors.empty() && log.isVerbose()) {
    log.logData("extendedDataReceived", errors);
  }
  return true;
}

bool ClsSFtp::readVersion(Call& call) {
  LogBase& log = call.log();
  bool useVersion3 = m_forceV3;
  if (useVersion3) {
    log.logInfo("Using SFTP v3 because of ForceV3 property.");
  } else {
    for (std::string_view server : version3Servers) {
      if (containsSubstringNoCase(m_serverIdentifier, server)) useVersion3 = true;
    }
    if (useVersion3) log.logInfo("Using SFTP v3 for VShell, mod_sftp, and Maverick servers...");
  }
  const uint32_t offered = useVersion3 ? 3 : highestVersion;
  log.logDataLong("highestAcceptableSftpProtocolVersion", offered);

  DataBuffer init;
  SftpPacketWriter writer{init};
  writer.begin(SftpPacket::Init, std::nullopt).u32(offered);
  writer.end();
  SftpChannel& channel = *m_session->channel;
  if (!channel.send(init, timeoutMs(), call.sp, log)) return log.fail("Failed to send FXP_INIT");
  log.logInfo("Sent FXP_INIT");

  const std::optional<SftpReply> reply = channel.readPacket(timeoutMs(), call.sp, log);
  if (!reply) return log.fail("Failed to receive FXP_INIT reply");
  if (!reply->is(SftpPacket::Version)) {
    return log.fail("The server did not answer FXP_INIT with FXP_VERSION.", "fxpMsgType",
                    fxpTypeName(static_cast<uint8_t>(reply->type)));
  }

  ByteReader in{reply->body};
  uint32_t version = in.u32();
  if (!in.ok()) return log.fail("The FXP_VERSION message is cut short.");
  if (version < 3) {
    log.logDataLong("protocolVersionFromServer", version);
    log.logInfo("Server indicated a version less than 3.  Forcing version to 3.");
    version = 3;
  }
  if (version > highestVersion)
    return log.fail("The server asks for an SFTP version above 6.", "fxpVersion", version);
  m_protocolVersion = version;
  log.logDataLong("fxpVersion", version);

  // A malformed list of extensions ends the list, not the session.
  while (!in.atEnd()) {
    const std::string_view name = SshMessage::parseString(in);
    if (!in.ok()) {
      log.logInfo("Unable to parse extension name.");
      break;
    }
    if (name.empty()) {
      log.logInfo("Extension name is empty.");
      break;
    }
    const std::string_view data = SshMessage::parseString(in);
    if (!in.ok()) {
      // The pair is dropped: a list of what the server can set that is cut short says nothing.
      log.logInfo("Unable to parse extension data; the extension is taken as absent.");
      log.logData("extensionName", name);
      break;
    }

    log.logData("extensionName", name);
    if (version >= 5 && name == (version >= 6 ? "supported2" : "supported") && data.size() < 8)
      log.logInfo("This extension is too short to say what the server can set, and is passed over.");
    if (endsWithIgnoreCase(name, cozExtensionDomain)) {
      log.logInfo("This is a Co:Z SFTP server.");
      m_session->cozServer = true;
      m_session->noAttrFetch = true;
    }
    if (equalsIgnoreCase(name, "filename-charset")) m_filenameCharset = data;
    m_session->extensions.emplace_back(name, data);
  }
  return true;
}

bool ClsSFtp::hasExtension(std::string_view name) const {
  if (!m_session) return false;
  return std::ranges::any_of(m_session->extensions, [&](const auto& pair) { return pair.first == name; });
}

std::optional<std::string> ClsSFtp::extensionValue(std::string_view name) const {
  if (!m_session) return std::nullopt;
  const auto found =
      std::ranges::find_if(m_session->extensions, [&](const auto& pair) { return pair.first == name; });
  if (found == m_session->extensions.end()) return std::nullopt;
  return found->second;
}

void ClsSFtp::Disconnect() {
  const MethodFrame call{*this, "Disconnect"};
  callStarts();
  dropConnection();
}

bool ClsSFtp::SendIgnore(ProgressEvent* events) {
  Call call{*this, "SendIgnore", events};
  if (!call.checkConnected()) return false;
  const bool sent = call.transport->sendIgnore(call.sp, call.log());
  if (!sent) handleLostConnection(call.log());
  return call.finish(sent);
}

ClsSFtp::MaybeText ClsSFtp::Add64(Text a, Text b) {
  const LightFrame call{*this, "Add64"};
  const auto sum = static_cast<uint64_t>(parseInt64(a)) + static_cast<uint64_t>(parseInt64(b));
  return std::to_string(static_cast<int64_t>(sum));
}

void ClsSFtp::ClearAccumulateBuffer() {
  m_accumulateBuffer.clear();
}

void ClsSFtp::ClearCache() {
  const LightFrame call{*this, "ClearCache"};
  m_cache.clear();
  m_cacheNext = 0;
}

void ClsSFtp::ClearSessionLog() {
  m_savedSessionLog.clear();
  if (const auto transport = getSshTransport()) transport->sessionLog().clear();
}

XString ClsSFtp::get_SessionLog() const {
  const Ref<SshTransport> transport = getSshTransport();
  return transport ? transport->sessionLog().text() : m_savedSessionLog.copy();
}

void ClsSFtp::put_HostKeyAlg(Text name) {
  setLocked(m_settings.preferRsaHostKey, prefersRsaHostKey(name.getUtf8()));
}

void ClsSFtp::put_KeepSessionLog(bool on) {
  setLocked(m_settings.keepSessionLog, on);
  if (const auto transport = getSshTransport()) transport->sessionLog().setEnabled(on);
}

void ClsSFtp::put_MaxPacketSize(int size) {
  // The channel was opened with the old one, by a call that may still be running.
  const CritSecExitor lock{*this};
  if (m_session && m_session->initialized) return;
  m_maxPacketSize = std::max(size, 256);
}

void ClsSFtp::put_UploadChunkSize(int size) {
  if (size >= 1 && size <= 999'999) m_uploadChunkSize = size;
}

int ClsSFtp::get_XferByteCount() const {
  const uint64_t count = m_xferByteCount;
  return count > UINT32_MAX ? -1 : static_cast<int>(static_cast<uint32_t>(count));
}

void ClsSFtp::put_SoRcvBuf(int size) {
  MethodFrame call{*this, "SoRcvBuf"};
  _clsTcp::put_SoRcvBuf(size);
  if (const auto transport = getSshTransport())
    transport->getUnderlyingSocket()->setSoRcvBuf(size, call.log());
}

void ClsSFtp::put_SoSndBuf(int size) {
  MethodFrame call{*this, "SoSndBuf"};
  _clsTcp::put_SoSndBuf(size);
  if (const auto transport = getSshTransport())
    transport->getUnderlyingSocket()->setSoSndBuf(size, call.log());
}

void ClsSFtp::put_TcpNoDelay(bool on) {
  MethodFrame call{*this, "TcpNoDelay"};
  _clsTcp::put_TcpNoDelay(on);
  const Ref<SshTransport> transport = getSshTransport();
  if (transport && on) transport->getUnderlyingSocket()->setTcpNoDelay(true, call.log());
}

void ClsSFtp::put_BandwidthThrottleUp(int bytesPerSec) {
  _clsTcp::put_BandwidthThrottleUp(bytesPerSec);
  if (const auto transport = getSshTransport())
    transport->getUnderlyingSocket()->setBandwidthThrottleUp(bytesPerSec);
}

void ClsSFtp::put_BandwidthThrottleDown(int bytesPerSec) {
  _clsTcp::put_BandwidthThrottleDown(bytesPerSec);
  if (const auto transport = getSshTransport()) {
    transport->getUnderlyingSocket()->setBandwidthThrottleDown(bytesPerSec);
  }
}

}  // namespace quorvan
