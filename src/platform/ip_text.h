#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::platform {

// The 4 bytes of a dotted IPv4 address or the 16 of an IPv6 address; none for any other text.
std::vector<uint8_t> parseIpText(std::string_view text);

// Empty unless there are 4 or 16 bytes.
std::string formatIpText(std::span<const uint8_t> address);

}  // namespace quorvan::platform
