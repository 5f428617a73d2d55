#pragma once

#include <string>
#include <vector>

#include "platform/socket.h"

namespace quorvan::platform {

struct HostEntry {
  std::vector<IpAddress> addresses;  // empty when the name did not resolve
  std::string officialName;
  std::string error;
};

// Blocks for as long as the system's resolver takes, and cannot be cancelled. No family means both.
HostEntry resolveHost(const std::string& name, std::optional<IpFamily> family);

enum class DnsType : uint16_t { Mx = 15, Txt = 16 };
enum class DnsStatus { Answered, NoSuchName, NoRecords, ServerFailure };

struct DnsReply {
  DnsStatus status = DnsStatus::ServerFailure;
  std::vector<uint8_t> message;  // as in RFC 1035, section 4
};

// Asks the name servers that the system is configured with.
DnsReply queryDns(const std::string& name, DnsType type);

}  // namespace quorvan::platform
