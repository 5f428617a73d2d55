#include "platform/resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>

#include "platform/socket_address.h"

namespace quorvan::platform {

HostEntry resolveHost(const std::string& name, std::optional<IpFamily> family) {
  HostEntry entry;
  if (name.find('\0') != std::string::npos) {
    entry.error = "The name contains a zero byte.";
    return entry;
  }

  addrinfo hints{.ai_flags = AI_CANONNAME, .ai_family = AF_UNSPEC, .ai_socktype = SOCK_STREAM};
  if (family) hints.ai_family = *family == IpFamily::V4 ? AF_INET : AF_INET6;

  addrinfo* list = nullptr;
  if (const int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &list); code != 0) {
    entry.error = ::gai_strerror(code);
    return entry;
  }

  if (list->ai_canonname) entry.officialName = list->ai_canonname;
  for (const addrinfo* item = list; item; item = item->ai_next) {
    const IpAddress address = fromSystemAddress(*item->ai_addr).ip;
    if (std::ranges::count(entry.addresses, address) == 0) entry.addresses.push_back(address);
  }
  ::freeaddrinfo(list);
  return entry;
}

DnsReply queryDns(const std::string& name, DnsType type) {
  if (name.find('\0') != std::string::npos) return {DnsStatus::NoSuchName};

  std::vector<uint8_t> message(NS_MAXMSG);
  struct __res_state state {};
  if (::res_ninit(&state) != 0) return {};

  const int size =
      ::res_nquery(&state, name.c_str(), ns_c_in, static_cast<int>(type), message.data(), NS_MAXMSG);
  const int error = state.res_h_errno;
  ::res_nclose(&state);

  if (size >= 0) {
    message.resize(std::min<size_t>(size, message.size()));
    return {DnsStatus::Answered, std::move(message)};
  }
  if (error == HOST_NOT_FOUND) return {DnsStatus::NoSuchName};
  return {error == NO_DATA ? DnsStatus::NoRecords : DnsStatus::ServerFailure};
}

}  // namespace quorvan::platform
