// Data connections, passive and active: the replies that name them, the protection they get, and opening,
// accepting and giving them up.
#include <charconv>
#include <chrono>
#include <thread>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/url_object.h"
#include "net/socket/cls_tls.h"
#include "net/socket/socket_params.h"
#include "runtime/progress_monitor.h"
#include "transfer/ftp/ftp_engine.h"

namespace quorvan {
namespace {

std::optional<int> readNumber(std::string_view& text) {
  int value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{}) return std::nullopt;
  text.remove_prefix(ptr - text.data());
  return value;
}

}  // namespace

std::string ftpXmlEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<FtpPassiveAddress> parsePasvReply(std::string_view reply, LogBase& log) {
  const std::string upper = toUpperAscii(reply);
  size_t at = upper.find('(');
  if (at != std::string::npos) {
    ++at;
  } else if ((at = upper.find("MODE ")) != std::string::npos) {
    at += 5;
  } else if (upper.starts_with("227 ")) {
    at = upper.find_first_of("0123456789", 4);
  }
  if (at == std::string::npos || at >= reply.size()) {
    log.logError("Malformed PASV reply (3)");
    log.logData("ReplyText", reply);
    return std::nullopt;
  }
  std::string_view rest = reply.substr(at);
  int numbers[6];
  for (int i = 0; i < 6; ++i) {
    rest = trimmedLeft(rest, " ");
    const std::optional<int> n = readNumber(rest);
    // Each of the six is one byte of an address or a port.
    if (!n || *n < 0 || *n > 255 || (i < 5 && !rest.starts_with(','))) {
      log.logError("Malformed PASV reply (4)");
      log.logData("ReplyText", reply);
      return std::nullopt;
    }
    numbers[i] = *n;
    if (i < 5) rest.remove_prefix(1);
  }
  FtpPassiveAddress address;
  address.host = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
                 std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
  address.port = numbers[4] * 256 + numbers[5];
  return address;
}

std::optional<int> parseEpsvReply(std::string_view reply, LogBase& log) {
  const size_t open = reply.find('(');
  const auto bad = [&](std::string_view message) -> std::optional<int> {
    log.logError(message);
    log.logData("epsv_reply", reply);
    return std::nullopt;
  };
  if (open == std::string_view::npos) return bad("Unrecognized EPSV reply.");
  const size_t close = reply.find(')', open);
  if (close == std::string_view::npos || close < open + 5) return bad("Unrecognized EPSV reply..");
  std::string_view inside = reply.substr(open + 1, close - open - 1);
  const char delimiter = inside[0];
  for (int i = 0; i < 3; ++i) {
    const size_t next = inside.find(delimiter);
    if (next == std::string_view::npos) return bad("Unrecognized EPSV reply....");
    inside.remove_prefix(next + 1);
  }
  const std::optional<int> port = readNumber(inside);
  if (!port || *port <= 0 || *port > 65535) return bad("Unrecognized EPSV reply...");
  return port;
}

bool isUnroutableIpv4(std::string_view address) {
  std::string_view rest = address;
  int parts[4];
  for (int i = 0; i < 4; ++i) {
    const std::optional<int> n = readNumber(rest);
    if (!n) return !containsChar(address, ':') && std::count(address.begin(), address.end(), '.') == 3;
    parts[i] = *n;
    if (i < 3) {
      if (!rest.starts_with('.')) return false;
      rest.remove_prefix(1);
    }
  }
  if (!rest.empty()) return true;
  return address == "127.0.0.1" || parts[0] == 10 || (parts[0] == 192 && parts[1] == 168) ||
         (parts[0] == 172 && parts[1] >= 16 && parts[1] <= 31);
}

bool _qvFtp2::protectData(bool& protect, FtpCall call) {
  const LogContextExitor context{call.log, "pbsz_protp", !call.quiet || call.log.isVerbose()};
  protect = false;
  const bool tlsControl = ssl || explicitTls;
  if (dataProtection == "control" && !tlsControl) return true;
  if (dataProtection == "clear" && !tlsControl) return true;
  const bool wantPrivate = dataProtection != "clear";
  protect = wantPrivate;
  if (containsSubstring(greeting, "Global eXchange Services Secure FTP") ||
      containsSubstring(greeting, "RBCNG FTPS") || containsSubstring(greeting, "EAS File Service"))
    return true;
  // PROT need not be repeated while it stays the same.
  if (m_protLevel == (protect ? 'P' : 'C')) return true;
  int status = 0;
  std::string reply;
  if (protect && !m_pbszSent) {
    if (!simpleCommand("PBSZ", "0", 0, 999, status, reply, call)) return false;
    m_pbszSent = true;
  }
  if (!simpleCommand("PROT", protect ? "P" : "C", 0, 999, status, reply, call)) return false;
  const bool refused = (status >= 500 && status <= 599) || containsSubstringNoCase(reply, "Fallback");
  if (refused && dataProtection == "private") {
    // The data must not go in the clear when the application asked for it to be private.
    m_protLevel = 0;
    return call.log.fail("The server refused PROT P, and DataProtection is \"private\".");
  }
  if (status >= 500 && status <= 599) {
    protect = !protect;
    if (!simpleCommand("PROT", protect ? "P" : "C", 0, 999, status, reply, call)) return false;
  }
  if (containsSubstringNoCase(reply, "Fallback")) {
    call.log.logInfo("Server chooses to fallback to unencrypted channel.");
    protect = false;
  }
  m_protLevel = status >= 200 && status <= 299 ? (protect ? 'P' : 'C') : 0;
  return true;
}

Ref<Socket2> _qvFtp2::dataConnect(const std::string& host, int dataPort, FtpCall call) {
  const LogContextExitor context{call.log, "dataConnect", !call.quiet || call.log.isVerbose()};
  call.log.logData("hostname", withPasswordsMasked(host));
  call.log.logDataLong("port", dataPort);
  Ref<Socket2> connection = makeRef<Socket2>();
  connection->setMaxReadIdleMs(readTimeoutMs);
  call.sp.tlsSessionToResume = nullptr;
  if (!connection->socket2Connect({host, dataPort}, false, call.settings, readTimeoutMs, call.sp, call.log)) {
    return nullptr;
  }
  ++m_dataConnections;
  return connection;
}

Ref<Socket2> _qvFtp2::openPassive(FtpCall call) {
  const LogContextExitor context{call.log, "setupPassiveDataSocket", !call.quiet || call.log.isVerbose()};
  if (!ensureConnected(call.log)) return nullptr;
  // The server's address as this end sees it, or the one a proxy was asked for.
  const std::string serverAddress = !m_indirectIp.empty() ? m_indirectIp : m_control->getPeerName().host;
  // EPSV carries no address, so it is the only choice on IPv6.
  const bool ipv6 = containsChar(serverAddress, ':');
  bool epsv = useEpsv || ipv6;
  int status = 0;
  std::string reply;
  const auto started = std::chrono::steady_clock::now();
  const auto patience = std::chrono::milliseconds(idleTimeoutMs == 0 ? 30'000 : idleTimeoutMs);
  for (int round = 0; round < 3; ++round) {
    if (!sendCommand(epsv ? "EPSV" : "PASV", std::nullopt, call) || !readReply(status, reply, call))
      return nullptr;
    // A server that cannot make its socket yet is asked again every 2 s, as long as the idle time-out allows.
    while (status == 421 && containsSubstringNoCase(reply, "Could not create socket")) {
      for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (call.sp.abortCheck(call.log)) return nullptr;
      }
      if (std::chrono::steady_clock::now() - started > patience) {
        call.log.logError("The server could not create its data socket in time.");
        return nullptr;
      }
      if (!sendCommand(epsv ? "EPSV" : "PASV", std::nullopt, call) || !readReply(status, reply, call))
        return nullptr;
    }
    if (status == 500 && epsv && !ipv6) {
      useEpsv = epsv = false;
      continue;
    }
    if (status == 500 && !epsv &&
        (containsSubstringNoCase(reply, "use the EPSV") || containsSubstringNoCase(reply, "use EPSV"))) {
      useEpsv = epsv = true;
      continue;
    }
    break;
  }
  if (status < 200 || status > 299) {
    call.log.logError("The server refused passive mode.");
    return nullptr;
  }
  if (epsv) {
    const std::optional<int> dataPort = parseEpsvReply(reply, call.log);
    if (!dataPort) return nullptr;
    return dataConnect(serverAddress, *dataPort, call);
  }
  const std::optional<FtpPassiveAddress> address = parsePasvReply(reply, call.log);
  if (!address) return nullptr;
  std::string host = address->host;
  const bool serverRoutable = !isUnroutableIpv4(serverAddress);
  // The first data connection after a connect tries the server's own address, briefly: when that works, it
  // is used from then on, whatever address the replies give.
  if (m_dataConnections == 0 && !passiveUseHostAddr && !serverAddress.empty() && m_indirectIp.empty()) {
    const int savedTimeout = call.settings.get_ConnectTimeoutMs();
    call.settings.put_ConnectTimeoutMs(savedTimeout <= 0 ? 5000 : std::min(savedTimeout, 5000));
    LogNull quiet{call.log};
    Ref<Socket2> probe =
        dataConnect(serverAddress, address->port, FtpCall{call.settings, call.sp, quiet, true});
    call.settings.put_ConnectTimeoutMs(savedTimeout);
    if (probe) {
      passiveUseHostAddr = true;
      return probe;
    }
    call.sp.initFlags();
  }
  if (passiveUseHostAddr || (isUnroutableIpv4(host) && serverRoutable) || !m_indirectIp.empty()) {
    if (!passiveUseHostAddr && m_indirectIp.empty()) {
      call.log.logInfo("Server sent unroutable address in PASV reply.");
      call.log.logInfo("Using server address instead.");
    }
    host = serverAddress;
  }
  const bool reachedByHostAddr = passiveUseHostAddr;
  Ref<Socket2> connection = dataConnect(host, address->port, call);
  // A quick refusal of the PASV address may mean the server's own is the right one. The reverse never holds:
  // with PassiveUseHostAddr the reply's address is not trusted, as it could send the connection anywhere.
  if (!connection && !reachedByHostAddr && call.sp.connectFailReason == ConnectFailure::Rejected &&
      m_indirectIp.empty()) {
    const std::string& other = serverAddress;
    if (other != host) {
      call.log.logInfo("Connection rejected quickly, retrying with opposite of PassiveUseHostAddr...");
      call.sp.initFlags();
      connection = dataConnect(other, address->port, call);
    }
  }
  if (!connection) {
    if (address->host.starts_with("192.168."))
      call.log.logInfo("Try setting the PassiveUseHostAddr property = true");
    call.log.logError("setupPassiveDataSocket dataConnect failed.");
  }
  return connection;
}

bool _qvFtp2::openActive(FtpCall call) {
  const LogContextExitor context{call.log, "setupActiveDataSocket", !call.quiet || call.log.isVerbose()};
  if (!ensureConnected(call.log)) return false;
  const HostPort local = m_control->getSockName();
  if (local.host.empty()) {
    return call.log.fail("Failed to get control socket's IP address. Socket may already be disconnected.");
  }
  // Servers that refuse PORT for a passing reason are asked again after a pause, which an abort cuts short.
  const auto pause = [&] {
    for (int i = 0; i < 32; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (call.sp.abortCheck(call.log)) return false;
    }
    return true;
  };
  int status = 0;
  std::string reply;
  for (int round = 0;; ++round) {
    if (m_listener) {
      if (!call.quiet) call.log.logInfo("Closing data listen socket (1)");
      m_listener->sockCloseNoLogging();
    }
    m_listener = makeRef<Socket2>();
    if (!call.quiet) call.log.logInfo("Created data listen socket");
    TcpSettings tcp = call.settings.tcpSettings();
    tcp.clientIpAddress = local.host;
    tcp.clientPort = 0;
    bool bound = false;
    if (activePortRangeStart != 0 && activePortRangeEnd != 0 && activePortRangeEnd != activePortRangeStart) {
      call.log.logInfo("Using application defined Active port range.");
      bound = m_listener->bindAndListenPortRange(activePortRangeStart, activePortRangeEnd, {}, tcp, call.log);
    } else {
      if (activePortRangeStart == 0 && !call.quiet)
        call.log.logInfo("Using ephemeral port range for Active data connection.");
      bound = m_listener->bindAndListen(activePortRangeStart, {}, tcp, call.sp, call.log);
    }
    if (!bound) {
      if (!call.quiet) call.log.logInfo("Closing data listen socket (2)");
      m_listener->sockCloseNoLogging();
      m_listener = nullptr;
      return call.log.fail("Failed to bind the data listen socket.");
    }
    const int dataPort = m_listener->getSockName().port;
    call.sp.progressInfo("DataPort", std::to_string(dataPort));
    std::string address = forcePortIpAddress.empty() ? local.host : forcePortIpAddress;
    if (equalsIgnoreCase(forcePortIpAddress, "control")) address = m_control->getPeerName().host;
    call.log.logData("portIpAddress", address);

    int attempts = 0;
    bool retry = true;
    while (retry) {
      retry = false;
      // EPRT (RFC 2428) for an IPv6 address, which PORT cannot carry.
      const bool eprt = containsChar(address, ':');
      std::string argument;
      if (eprt) {
        argument = "|2|" + address + "|" + std::to_string(dataPort) + "|";
      } else {
        for (const char c : address) argument += c == '.' ? ',' : c;
        argument += "," + std::to_string(dataPort / 256) + "," + std::to_string(dataPort % 256);
      }
      if (!sendCommand(eprt ? "EPRT" : "PORT", argument, call) || !readReply(status, reply, call)) {
        // A lost connection has closed the listener already.
        if (!call.quiet) call.log.logInfo("Closing data listen socket (3)");
        if (m_listener) m_listener->sockCloseNoLogging();
        m_listener = nullptr;
        return call.log.fail("Failed to setup active data socket.");
      }
      if (status >= 200 && status <= 299) return true;
      // "I won't open a connection to A (only to B)": B is the address that the server sees.
      if (const size_t only = reply.find("(only to"); !eprt && status == 500 &&
                                                      containsSubstring(reply, "I won't open a connection") &&
                                                      only != std::string::npos) {
        std::string named{reply.substr(std::min(reply.size(), only + 9))};
        std::erase(named, ')');
        named = std::string{trimmed(named)};
        if (std::ranges::count(named, '.') == 3 && ++attempts < 3) {
          address = named;
          call.log.logInfo("Retrying PORT command.");
          retry = true;
          continue;
        }
      }
      if (containsSubstringNoCase(reply, "command not understood") ||
          containsSubstringNoCase(reply, "Command ORT not implemented")) {
        if (!pause()) break;
        if (++attempts < 8) {
          call.log.logInfo("Retrying PORT command.");
          retry = true;
        }
      }
    }
    if (containsSubstringNoCase(reply, "Illegal PORT Command") && round + 1 < 8 && !call.sp.aborted &&
        pause()) {
      call.log.logInfo("Retrying with new port.");
      continue;
    }
    break;
  }
  if (status == 504) {
    call.log.logInfo(
        "Possible solutions: (1) try calling ClearControlChannel (if using AuthTls/AuthSsl) or (2) try using "
        "passive "
        "mode.");
    call.log.logInfo("or.. (3) try setting the ForcePortIpAddress property equal to the keyword \"control\"");
  }
  if (status == 421) passive = true;
  if (!call.quiet) call.log.logInfo("Closing data listen socket (4)");
  if (m_listener) m_listener->sockCloseNoLogging();
  m_listener = nullptr;
  call.log.logError("Failed to setup active data socket.");
  if (status != 421) call.log.logInfo("Try using passive mode instead.");
  return false;
}

Ref<Socket2> _qvFtp2::acceptActive(int& status, std::string& reply, bool& replied, FtpCall call) {
  const LogContextExitor context{call.log, "acceptDataConnection", !call.quiet || call.log.isVerbose()};
  replied = false;
  // Held for the whole wait, as a reply read on the way may be the server's last.
  const Ref<Socket2> control = m_control;
  if (!control) return nullptr;
  const uint64_t limit = idleTimeoutMs == 0 ? 360'000 : idleTimeoutMs;
  uint64_t waited = 0;
  bool aborted = false;
  Ref<Socket2> accepted;
  // The server may answer before it connects: a refusal ends the wait, and a small file's 226 may even come
  // first, in which case the data is still read and that reply is final.
  while (m_listener && !accepted && waited < limit) {
    constexpr uint32_t slice = 100;
    SocketParams waitSp{call.sp.progressMonitor};
    const Ref<Socket2> listener = m_listener;
    if (listener->waitReadableSocket(slice, waitSp, call.log)) {
      accepted = listener->acceptNextConnectionHB(false, call.settings, idleTimeoutMs, call.sp, call.log);
      if (accepted && !call.quiet) call.log.logInfo("Data connection accepted.");
      break;
    }
    waited += slice;
    aborted = waitSp.aborted || call.sp.abortCheck(call.log);
    if (aborted || waitSp.fatalError || waitSp.connectionClosed) {
      call.log.logError("Failed while waiting to accept the data connection.");
      break;
    }
    SocketParams controlSp{call.sp.progressMonitor};
    const bool pending = control->pollDataAvailable(controlSp, call.log);
    if (!pending && (controlSp.fatalError || controlSp.connectionClosed || controlSp.otherError)) {
      call.log.logError("Error on control connection while waiting to accept the data connection.");
      break;
    }
    if (pending) {
      if (!call.quiet || call.log.isVerbose()) call.log.logInfo("Reading intermediate response..");
      if (!readReply(status, reply, call)) {
        call.log.logError("Failed to read intermediate response.");
        break;
      }
      replied = true;
      if (status >= 400) {
        call.log.logError("Final response indicates error.");
        break;
      }
    }
  }
  if (m_listener) {
    if (!call.quiet) call.log.logInfo("Closing data listen socket (5)");
    m_listener->sockCloseNoLogging();
  }
  m_listener = nullptr;
  if (!accepted) {
    if (waited >= limit) call.log.logError("Timeout waiting to accept the active-mode FTP data connection.");
    if (call.sp.aborted || aborted) {
      call.log.logError("Aborted or timed out while waiting to accept data connection");
    } else {
      call.log.logError("Failed to accept data connection");
    }
    return nullptr;
  }
  // On a direct connection only the server may connect to us.
  if (m_indirectIp.empty() && accepted->getPeerName().host != control->getPeerName().host) {
    call.log.logData("dataPeer", accepted->getPeerName().host);
    call.log.logError("The data connection came from another host than the server.");
    accepted->sockCloseNoLogging();
    return nullptr;
  }
  return accepted;
}

void _qvFtp2::drainAfterFailedSetup(FtpCall call) {
  const LogContextExitor context{call.log, "readRepliesAfterFailedDataConn"};
  const uint32_t saved = idleTimeoutMs;
  idleTimeoutMs = std::min<uint32_t>(saved == 0 ? 1000 : saved, 1000);
  int status = 0;
  std::string reply;
  bool final = false;
  while (readReply(status, reply, call)) {
    if (status >= 200) {
      final = true;
      break;
    }
  }
  idleTimeoutMs = saved;
  if (!final) disconnect(false, call.log);
}

}  // namespace quorvan
