// The answers of name servers, and addresses as text.

#include <cstdlib>

#include "core/log_base.h"
#include "net/socket/dns_records.h"
#include "net/socket/ip_address.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input{data, size};
  LogNull log;
  parseDnsAnswer(input, log);

  const auto address = parseIpAddress(asText(input));
  if (address && parseIpAddress(ipAddressToText(*address)) != address) std::abort();
  return 0;
}
