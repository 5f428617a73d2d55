// IP addresses as text.
#pragma once

#include <string>
#include <string_view>

#include "platform/socket.h"

namespace quorvan {

// Exactly four decimal parts.
std::optional<platform::IpAddress> parseIpv4Text(std::string_view text);

// Without brackets or a zone.
std::optional<platform::IpAddress> parseIpv6Text(std::string_view text);

std::optional<platform::IpAddress> parseIpAddress(std::string_view text);

// IPv6 is in lower case, with its longest run of zero groups cut, even a run of one. An IPv4-mapped or
// IPv4-compatible address ends in dotted decimal.
std::string ipAddressToText(const platform::IpAddress& address);

// 127.0.0.1 and the ranges of RFC 1918.
bool isPrivateIpv4(std::string_view text);

}  // namespace quorvan
