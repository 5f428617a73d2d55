#pragma once

#include <string_view>

namespace quorvan {

class LogBase;

// Broadcasts the magic packet over UDP. The MAC address and the SecureOn password, which may be empty, are
// hexadecimal digits.
[[nodiscard]] bool sendWakeOnLan(std::string_view macAddress, int port, std::string_view broadcastAddress,
                                 std::string_view password, LogBase& log);

}  // namespace quorvan
