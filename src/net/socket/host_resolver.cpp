#include "net/socket/host_resolver.h"

#include <algorithm>
#include <future>
#include <thread>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "core/url_operations.h"
#include "net/socket/dns_cache.h"
#include "net/socket/ip_address.h"
#include "net/socket/sliced_wait.h"
#include "net/socket/socket_params.h"
#include "platform/clock.h"
#include "platform/host.h"

namespace quorvan {
namespace {

using platform::HostEntry;
using platform::IpAddress;
using platform::IpFamily;

// The system's resolver cannot be cancelled, so its thread owns what it works on and may outlive the caller.
std::future<HostEntry> startLookup(const std::string& hostname, std::optional<IpFamily> family) {
  std::packaged_task lookup{[hostname, family] { return platform::resolveHost(hostname, family); }};
  std::future<HostEntry> answer = lookup.get_future();
  try {
    std::thread{std::move(lookup)}.detach();
  } catch (const std::system_error&) {
    return {};
  }
  return answer;
}

std::optional<IpAddress> lookUpIpv4(const std::string& hostname, uint32_t timeoutMs, SocketParams& sp,
                                    LogBase& log) {
  if (const auto literal = parseIpv4Text(hostname)) return literal;

  if (const auto cached = DnsCache::dnsCacheLookup(hostname); cached && cached->family == IpFamily::V4) {
    sp.progressInfo("HostnameResolve", hostname);
    log.logData("dnsCacheHit", ipAddressToText(*cached));
    return cached;
  }

  const HostEntry entry = resolveHostname(hostname, IpFamily::V4, timeoutMs, sp, log);
  if (entry.addresses.empty()) return std::nullopt;

  DnsCache::dnsCacheInsert(hostname, entry.addresses.front());
  log.logData("resolvedToIp", ipAddressToText(entry.addresses.front()));
  return entry.addresses.front();
}

std::vector<std::string> spellingsToTry(std::string_view hostname) {
  // A login before the host, password and all, never reaches a lookup: only what follows its last '@' is
  // looked up, whatever is stripped below.
  const std::string_view given = hostAfterLogin(hostname);
  std::vector<std::string> spellings{extractHostname(given)};

  std::string cleaned = toLowerAscii(given);
  if (removeAnyOf(cleaned, " \t\r\n'\"<>:/@?") != 0 && !cleaned.empty()) spellings.push_back(cleaned);
  if (std::ranges::count(cleaned, '.') == 1) spellings.push_back("www." + cleaned);
  return spellings;
}

std::optional<IpAddress> domainLookupIpv4(std::string_view hostname, uint32_t timeoutMs, SocketParams& sp,
                                          LogBase& log) {
  const uint64_t startMs = platform::monotonicMs();

  for (const std::string& spelling : spellingsToTry(hostname)) {
    const uint64_t spentMs = platform::monotonicMs() - startMs;
    const uint32_t remainingMs = timeoutMs == 0 ? 0 : timeoutMs - std::min<uint64_t>(spentMs, timeoutMs - 1);

    if (const auto address = lookUpIpv4(spelling, remainingMs, sp, log)) return address;
    if (sp.timedOut) return log.fail("DNS timed out.");
    if (sp.aborted) break;
  }
  return std::nullopt;
}

const HostEntry& localHost() {
  static const HostEntry& entry =
      *new HostEntry{platform::resolveHost(platform::getComputerName(), IpFamily::V4)};
  return entry;
}

}  // namespace

std::string extractHostname(std::string_view text) {
  std::string host{text};
  replaceFirstOccurrence(host, "http://", "");
  replaceFirstOccurrence(host, "https://", "");
  chopAtFirstChar(host, '/');

  // More colons than one make an IPv6 address.
  if (std::ranges::count(host, ':') == 1) chopAtFirstChar(host, ':');
  trimWhitespace(host);
  return host;
}

HostEntry resolveHostname(const std::string& hostname, std::optional<IpFamily> family, uint32_t timeoutMs,
                          SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "resolveHostname"};
  if (hostname.empty()) {
    log.logError("Invalid hostname for resolving hostname to IP address.");
    return {};
  }
  sp.progressInfo("HostnameResolve", hostname);

  std::future<HostEntry> answer = startLookup(hostname, family);
  if (!answer.valid()) {
    log.logError("Failed to start background thread for resolving domain name.");
    return {};
  }

  SlicedWait wait{timeoutMs, sp};
  while (answer.wait_for(std::chrono::milliseconds{wait.nextSliceMs()}) != std::future_status::ready) {
    if (wait.mayGoOn(log)) continue;

    log.logError(sp.aborted ? "DNS lookup aborted by application callback"
                            : "Timeout in resolving domain name.");
    return {};
  }

  HostEntry entry = answer.get();
  if (entry.addresses.empty()) {
    log.logError("Failed to get host address info. (3)");
    log.logData("resolverError", entry.error);
    log.logData("hostOrIpAddr", withPasswordsMasked(hostname));
  }
  return entry;
}

std::optional<std::string> dnsLookup(std::string_view hostname, uint32_t timeoutMs, SocketParams& sp,
                                     LogBase& log) {
  const LogContextExitor context{log, "dnsLookup"};
  sp.initFlags();

  const std::string_view name = trimmed(hostname);
  if (name.empty()) return log.fail("DNS lookup failed; domain name is empty");
  if (parseIpv4Text(name)) return std::string{name};
  if (equalsIgnoreCase(name, "localhost")) return "127.0.0.1";

  const std::optional<IpAddress> address = domainLookupIpv4(name, timeoutMs, sp, log);
  if (!address) return log.fail("DNS lookup failed.", "domain", withPasswordsMasked(name));

  const std::string text = ipAddressToText(*address);
  sp.progressInfo("ResolvedToIp", text);
  return text;
}

std::string getLocalHostname() {
  return localHost().officialName.empty() ? platform::getComputerName() : localHost().officialName;
}

std::string getLocalIpAddress() {
  const std::vector<IpAddress>& addresses = localHost().addresses;
  if (addresses.empty()) return {};

  const std::string first = ipAddressToText(addresses[0]);
  const bool isLinkLocal = first.starts_with("169.254.");
  return isLinkLocal && addresses.size() > 1 ? ipAddressToText(addresses[1]) : first;
}

std::string canonicalizeUrl(std::string_view url, SocketParams& sp, LogBase& log) {
  UrlObject parts = crackUrl(url);
  if (beginsWithIgnoreCase(parts.path, "/default.") || beginsWithIgnoreCase(parts.path, "/index.")) {
    parts.path = "/";
  }

  const LogSuppressor quiet{log};
  const std::string official = resolveHostname(parts.host, IpFamily::V4, 0, sp, log).officialName;
  if (!official.empty() && parts.host.ends_with('.' + official)) parts.host = official;

  return getUrlOrigin(parts) + parts.getPathWithQuery();
}

}  // namespace quorvan
