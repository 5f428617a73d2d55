// Whether a certificate is for a host (RFC 6125, 6.4).

#include <algorithm>

#include "core/ascii.h"
#include "pki/x509/x509.h"
#include "pki/x509/x509_oids.h"
#include "platform/ip_text.h"

namespace quorvan {
namespace {

std::string_view withoutFinalDot(std::string_view name) {
  return name.ends_with('.') ? name.substr(0, name.size() - 1) : name;
}

// A wildcard is a whole first label, stands for exactly one label, and needs two more after it.
bool matchesDnsName(std::string_view pattern, std::string_view host) {
  // A star anywhere else has no special meaning: "w*.example.com" is compared literally.
  if (!pattern.starts_with("*.")) return equalsIgnoreCase(pattern, host);

  const std::string_view domain = pattern.substr(1);
  const size_t firstDot = host.find('.');
  return std::ranges::count(domain, '.') >= 2 && firstDot != 0 && firstDot != std::string_view::npos &&
         equalsIgnoreCase(host.substr(firstDot), domain);
}

}  // namespace

bool QuorvanX509::matchesHostName(std::string_view host) const {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  host = withoutFinalDot(host);
  if (host.empty() || containsChar(host, '*') || containsChar(host, '\0')) return false;

  const auto addresses = getSubjectAltNames(GeneralName::Type::IpAddress);
  // The zone of an IPv6 address is local to a machine and not in certificates, so "fe80::1%eth0"
  // is looked up as "fe80::1".
  const auto address = platform::parseIpText(host.substr(0, host.find('%')));
  // An address is compared byte for byte with the IP alternative names and never falls through to
  // DNS names or the common name.
  if (!address.empty()) return std::ranges::count(addresses, asText(address)) > 0;

  auto names = getSubjectAltNames(GeneralName::Type::Dns);
  if (names.empty() && addresses.empty()) names = subject().getAttributeValues(oids::commonName);
  return std::ranges::any_of(
      names, [&](std::string_view name) { return matchesDnsName(withoutFinalDot(name), host); });
}

}  // namespace quorvan
