#include "net/socket/socket_params.h"

#include <array>

#include "core/log_base.h"
#include "runtime/progress_monitor.h"

namespace quorvan {
namespace {

struct FailureText {
  ConnectFailure reason;
  std::string_view text;
  std::array<std::string_view, 4> hints{};
};

constexpr FailureText failureTexts[] = {
    {ConnectFailure::EmptyHostname, "Empty hostname"},
    {ConnectFailure::DnsFailed, "DNS lookup failed"},
    {ConnectFailure::DnsTimeout, "DNS timeout"},
    {ConnectFailure::Aborted, "App aborted in event callback"},
    {ConnectFailure::Internal, "Internal error"},
    {ConnectFailure::Timeout,
     "Timeout",
     {"A few possible causes for a connection timeout are:",
      "- The remote host is not reachable (perhaps a firewall is blocking the connection on the remote end).",
      "- Your ISP is blocking the outbound connection (this is common for SMTP port 25).",
      "- If your timeout is too short, then maybe the server is just too slow to accept the connection."}},
    {ConnectFailure::Rejected,
     "Connection rejected",
     {"A few possible causes for a connection being rejected are:",
      "- A firewall (software or hardware), such as Windows Firewall, is blocking the connection .",
      "- Nothing is listening at the remote host:port"}},
    {ConnectFailure::NoServerCert, "No server certificate"},
    {ConnectFailure::ServerCertInvalid, "Server certificate validation failed"},
    {ConnectFailure::ServerCertRequirement, "App-defined server certificate requirements failure"},
};

}  // namespace

void logConnectFailReason(ConnectFailure reason, LogBase& log) {
  for (const FailureText& known : failureTexts) {
    if (known.reason != reason) continue;

    log.logData("ConnectFailReason", known.text);
    for (const std::string_view hint : known.hints) {
      if (!hint.empty()) log.logError(hint);
    }
    return;
  }
  log.logDataLong("ConnectFailReason", static_cast<int>(reason));
}

void SocketParams::initFlags() {
  timedOut = aborted = fatalError = connectionClosed = otherError = false;
  sendWouldBlock = sshChannelClosed = sshChannelEof = tlsCloseNotifyReceived = false;
  socketErrorKind = SocketErrorKind::None;
  connectFailReason = ConnectFailure::None;
}

bool SocketParams::isAsync() const {
  return progressMonitor && progressMonitor->isAsync();
}

void SocketParams::logSocketResults(std::string_view tag, LogBase& log) const {
  if (timedOut && logTimeouts) log.logData(tag, "Socket operation timeout.");
  if (aborted) log.logData(tag, "Socket operation aborted by application.");
  if (connectionClosed) log.logData(tag, "Socket connection closed.");
  if (fatalError) log.logData(tag, "Socket fatal error.");
  if (sshChannelEof) log.logData(tag, "SSH channel EOF.");
  if (sshChannelClosed) log.logData(tag, "SSH channel closed.");
  if (sendWouldBlock) log.logData(tag, "Socket send would block on poll.");
}

void SocketParams::progressInfo(std::string_view name, std::string_view value) const {
  if (progressMonitor) progressMonitor->progressInfo(name, value);
}

bool SocketParams::abortCheck(LogBase& log) {
  if (_qvIoParams::abortCheck(log)) aborted = true;
  return aborted;
}

bool SocketParams::isAborted(LogBase& log) {
  if (_qvIoParams::isAborted(log)) aborted = true;
  return aborted;
}

}  // namespace quorvan
