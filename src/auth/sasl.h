#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

// The client's side of two SASL mechanisms. Base64 is the protocol's business, in both directions.
namespace quorvan {

class LogBase;

// RFC 2195.
std::string cramMd5Response(std::string_view userName, std::string_view password, ByteView challenge);

struct DigestMd5Login {
  std::string_view userName;
  std::string_view password;
  std::string_view service;  // Such as "imap".
  std::string_view host;

  // Random when empty.
  std::string_view clientNonce = {};
};

// RFC 2831, without its integrity and confidentiality layers. `expectedRspAuth`, when given, receives the
// rspauth value with which the server must prove that it knows the password too (section 2.1.3).
std::optional<std::string> digestMd5_calc(const DigestMd5Login& login, std::string_view challenge,
                                          LogBase& log, std::string* expectedRspAuth = nullptr);

}  // namespace quorvan
