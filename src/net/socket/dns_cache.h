#pragma once

#include <string>

#include "platform/socket.h"

namespace quorvan {

// The process-wide memory of resolved names, which does nothing until `Global.EnableDnsCaching` is set. It
// keeps two generations of 800 insertions, and drops the older one whole. Names are compared byte for byte.
struct DnsCache {
  static void dnsCacheInsert(const std::string& hostname, const platform::IpAddress& address);
  static std::optional<platform::IpAddress> dnsCacheLookup(const std::string& hostname);
  static void dnsCacheClear();
};

}  // namespace quorvan
