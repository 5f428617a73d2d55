#pragma once

#include "core/xstring.h"
#include "net/http/http_fields.h"

namespace quorvan {

// One cookie, as a Set-Cookie field gave it.
struct _qvCookie {
  // The first pair is the cookie, and attributes that are not known are passed over.
  static _qvCookie parse(std::string_view fieldValue, int version);

  // Turns Max-Age into the date at which it runs out.
  void applyMaxAge();

  // A date that cannot be read never comes.
  bool isExpired() const;

  bool coversHost(std::string_view host) const;
  bool matchesRequest(std::string_view host, std::string_view requestPath, bool tls) const;

  std::string domain;  // normalised; may begin with '.'
  std::string name;
  XString value = XString::secure();  // with its quotes
  int version = 0;
  std::string path;    // a prefix; empty for all
  std::string expire;  // as received
  std::string priority;
  std::optional<int> maxAge;
  bool discard = false;
  bool secure = false;
};

// In lower case, without scheme and port.
std::string normalizeCookieDomain(std::string_view domain);

// The cookies that a response sets. One that names no domain gets the default, or is dropped without one.
std::vector<_qvCookie> getCookies(const HttpFields& fields, std::string_view defaultDomain);

}  // namespace quorvan
