#include "net/socket/tls_settings.h"

#include <algorithm>

#include "core/log_base.h"
#include "core/split.h"
#include "core/string_ops.h"

namespace quorvan {
namespace {

struct ProtocolName {
  SslProtocol protocol;
  std::string_view name;
};

// The first name of a protocol is the one that is read back.
constexpr ProtocolName protocolNames[] = {
    {SslProtocol::Ssl30, "SSL 3.0"},
    {SslProtocol::Ssl30, "SSL 3.0 or lower"},
    {SslProtocol::Tls10, "TLS 1.0"},
    {SslProtocol::Tls11, "TLS 1.1"},
    {SslProtocol::Tls12, "TLS 1.2"},
    {SslProtocol::Tls13, "TLS 1.3"},
    {SslProtocol::Tls13, "TLS 1.3 or lower"},
    {SslProtocol::Tls10OrLower, "TLS 1.0 or lower"},
    {SslProtocol::Tls11OrLower, "TLS 1.1 or lower"},
    {SslProtocol::Tls12OrLower, "TLS 1.2 or lower"},
    {SslProtocol::Ssl30OrHigher, "SSL 3.0 or higher"},
    {SslProtocol::Tls10OrHigher, "TLS 1.0 or higher"},
    {SslProtocol::Tls11OrHigher, "TLS 1.1 or higher"},
    {SslProtocol::Tls12OrHigher, "TLS 1.2 or higher"},
    {SslProtocol::Tls13OrHigher, "TLS 1.3 or higher"},
};

std::string keywordOf(std::string_view text) {
  std::string keyword = toLowerAscii(trimmed(text));
  removeAnyOf(keyword, " .");
  return keyword;
}

}  // namespace

std::string_view sslProtocolName(SslProtocol protocol) {
  const auto found = std::ranges::find(protocolNames, protocol, &ProtocolName::protocol);
  return found == std::end(protocolNames) ? "DEFAULT" : found->name;
}

SslProtocol parseSslProtocol(std::string_view text) {
  const std::string keyword = keywordOf(text);
  for (const auto& [protocol, name] : protocolNames) {
    if (keywordOf(name) == keyword) return protocol;
  }
  return SslProtocol::Default;
}

void TlsSettings::setAllowedCiphers(std::string_view list) {
  sslAllowedCiphers = toLowerAscii(list);

  const TextPieces items = splitAndTrim(sslAllowedCiphers, ',');
  for (const size_t bits : {2048, 1024, 512}) {
    if (std::ranges::count(items, "rsa" + std::to_string(bits)) != 0) minRsaKeySize = bits;
  }
}

bool TlsSettings::verifyRsaKeySize(size_t bits, LogBase& log) const {
  if (bits >= minRsaKeySize) return true;

  log.logError("RSA key size is too small.");
  log.logDataLong("minAcceptableRsaSize", static_cast<int64_t>(minRsaKeySize));
  log.logDataLong("tooSmallKeySize", static_cast<int64_t>(bits));
  return false;
}

}  // namespace quorvan
