// From host names to addresses, within a time-out and with heartbeats.
#pragma once

#include <string>
#include <string_view>

#include "platform/resolver.h"

namespace quorvan {

class LogBase;
class SocketParams;

// The host alone, from a text that may also have a scheme, a port or a path.
std::string extractHostname(std::string_view text);

// Asks the system, never the cache. No addresses means failure, and `sp` tells whether the wait was cut
// short.
platform::HostEntry resolveHostname(const std::string& hostname, std::optional<platform::IpFamily> family,
                                    uint32_t timeoutMs, SocketParams& sp, LogBase& log);

// The first IPv4 address as text, from the cache if it is there. A name that does not resolve is tried again
// without stray punctuation, and one with a single dot also with "www." in front.
std::optional<std::string> dnsLookup(std::string_view hostname, uint32_t timeoutMs, SocketParams& sp,
                                     LogBase& log);

// The official name of this computer, looked up once.
std::string getLocalHostname();

// The IPv4 address of that name; empty when it has none.
std::string getLocalIpAddress();

// One spelling for the URLs of a page: without credentials, fragment, usual port or default document, and
// with the host's official name where the host is that name with a prefix such as "www.".
std::string canonicalizeUrl(std::string_view url, SocketParams& sp, LogBase& log);

}  // namespace quorvan
