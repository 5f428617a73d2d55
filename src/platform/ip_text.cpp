#include "platform/ip_text.h"

#include <arpa/inet.h>

#include <string>

namespace quorvan::platform {

std::vector<uint8_t> parseIpText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return {};

  const bool isIpv6 = text.find(':') != std::string_view::npos;
  std::vector<uint8_t> address(isIpv6 ? sizeof(in6_addr) : sizeof(in_addr));
  if (inet_pton(isIpv6 ? AF_INET6 : AF_INET, std::string{text}.c_str(), address.data()) != 1) return {};
  return address;
}

}  // namespace quorvan::platform
