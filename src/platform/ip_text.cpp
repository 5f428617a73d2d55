#include "platform/ip_text.h"

#include <arpa/inet.h>

namespace quorvan::platform {

std::vector<uint8_t> parseIpText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return {};

  const bool isIpv6 = text.find(':') != std::string_view::npos;
  std::vector<uint8_t> address(isIpv6 ? sizeof(in6_addr) : sizeof(in_addr));
  if (inet_pton(isIpv6 ? AF_INET6 : AF_INET, std::string{text}.c_str(), address.data()) != 1) return {};
  return address;
}

std::string formatIpText(std::span<const uint8_t> address) {
  if (address.size() != sizeof(in_addr) && address.size() != sizeof(in6_addr)) return {};

  char text[INET6_ADDRSTRLEN];
  return inet_ntop(address.size() == sizeof(in_addr) ? AF_INET : AF_INET6, address.data(), text, sizeof text);
}

}  // namespace quorvan::platform
