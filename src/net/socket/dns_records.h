// The MX and TXT records of a domain.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace quorvan {

class LogBase;
class SocketParams;

struct MxRecord {
  uint16_t preference;
  std::string exchange;

  bool operator==(const MxRecord&) const = default;
};

struct DnsRecords {
  std::vector<MxRecord> mx;  // in the order of the answer
  std::string text;          // the strings of every TXT record, joined
};

// The answer section of a DNS message (RFC 1035, section 4). Other types of record are passed over.
std::optional<DnsRecords> parseDnsAnswer(ByteView message, LogBase& log);

// Fails when the domain has no text. The query is waited for in slices, between which `sp` answers the
// caller's heartbeat and abort: an abort fails it at once, with `sp.aborted` set.
std::optional<std::string> getDnsText(std::string_view domain, SocketParams& sp, LogBase& log);

// Lowest preference first; equal ones keep their order.
std::optional<std::vector<MxRecord>> getAllMxHosts(std::string_view emailOrDomain, LogBase& log);

// Empty when the answer names none.
std::optional<std::string> getBestMxHost(std::string_view emailOrDomain, LogBase& log);

}  // namespace quorvan
