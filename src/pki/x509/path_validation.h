#pragma once

#include "pki/x509/certificate.h"

namespace quorvan {

struct PathOptions {
  // Where intermediates are sought besides the stores, in any order. None of them is trusted.
  CertList intermediates{};
  const SystemCerts* repository = nullptr;

  // Roots that the caller trusts for this check, besides those of `TrustedRoots`.
  CertList extraRoots{};

  // Seconds since 1970; the present if there is none.
  std::optional<int64_t> time{};
};

// The decision whether to trust a certificate (RFC 5280, 6, without policies and revocation). Looks for a
// path to an activated or system root in which every link is signed by a CA, every certificate is in date,
// name and length constraints hold, no extension is repeated or critical and unknown, and no link uses MD2,
// MD4 or MD5. Gives that path, `cert` first and the root last, or logs why there is none.
//
// A self-signed certificate passes only if it is itself trusted; its path is then of length one. What the
// certificate is for is the caller's to check: `matchesHostName`, `hasPurpose`.
// The path may hold certificates of the stores, which all threads share: clone one before handing it out.
// `untrusted`, when given, tells whether the search failed for want of a trusted root above `cert`.
std::optional<CertList> validateCertPath(const Ref<Certificate>& cert, const PathOptions& options,
                                         LogBase& log, bool* untrusted = nullptr);

}  // namespace quorvan
