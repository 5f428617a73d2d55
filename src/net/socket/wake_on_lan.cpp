#include "net/socket/wake_on_lan.h"

#include <utility>

#include "core/ascii.h"
#include "core/hex.h"
#include "core/log_base.h"
#include "net/socket/ip_address.h"
#include "net/socket/socket_errors.h"

namespace quorvan {
namespace {

constexpr size_t macSize = 6;
constexpr int macRepetitions = 16;

std::optional<DataBuffer> magicPacket(std::string_view macAddress, std::string_view password, LogBase& log) {
  DataBuffer mac;
  if (!hexDecodeToDb(macAddress, mac) || mac.size() != macSize) {
    return log.fail("MAC address must be 6 bytes in length", "macAddrHex", macAddress);
  }

  DataBuffer secureOn = DataBuffer::secure();
  if (!password.empty() &&
      (!hexDecodeToDb(password, secureOn) || (secureOn.size() != 4 && secureOn.size() != 6))) {
    return log.fail("The SecureOn password for the Wake-on-LAN should be 0, 4, or 6 bytes.", "passwordLen",
                    std::ssize(secureOn));
  }

  DataBuffer packet = DataBuffer::secure();
  packet.appendCharN(0xFF, macSize);
  for (int i = 0; i < macRepetitions; ++i) packet.append(mac);
  packet.append(secureOn);
  return packet;
}

}  // namespace

bool sendWakeOnLan(std::string_view macAddress, int port, std::string_view broadcastAddress,
                   std::string_view password, LogBase& log) {
  const LogContextExitor context{log, "sendWakeOnLan"};
  const std::optional<DataBuffer> packet = magicPacket(macAddress, password, log);
  if (!packet) return false;

  log.logData("broadcastIpAddress", broadcastAddress);
  const auto address = parseIpv4Text(trimmed(broadcastAddress));
  if (!address || !std::in_range<uint16_t>(port))
    return log.fail("The broadcast address or the port is not valid.");

  platform::Socket socket;
  const auto failed = [&](const platform::SocketResult& result, std::string_view reason) {
    logSocketError(result, log);
    return log.fail(reason);
  };
  platform::SocketResult result = socket.open(platform::IpFamily::V4, platform::Socket::Kind::Datagram);
  if (!result) return failed(result, "Failed to send Wake on Lan");
  result = socket.setOption(platform::SocketOption::Broadcast, true);
  if (!result) return failed(result, "Failed to set SO_BROADCAST socket option.");
  result = socket.sendTo(packet->view(), {*address, static_cast<uint16_t>(port)});
  if (!result) return failed(result, "Failed to send Wake on Lan");

  log.logInfo("Sent Wake on Lan.");
  return true;
}

}  // namespace quorvan
