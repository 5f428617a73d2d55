#pragma once

// The checks of a chain that is already put together. They ignore dates, and accept any self-signed root
// until a list of roots is activated. To decide whether to trust a peer, use path_validation.h.

#include "pki/x509/certificate.h"

namespace quorvan {

inline constexpr size_t maxChainLength = 32;

// Whether `issuer` is named by `cert` and is allowed to issue certificates. No signature is checked.
[[nodiscard]] bool mayHaveIssued(const QuorvanX509& issuer, const QuorvanX509& cert, LogBase& log);

// Whether every CA has no more CAs below it than it allows.
[[nodiscard]] bool checkPathLengths(const CertList& chain, LogBase& log);

// One link: the rule above and the signature. Without an issuer, `cert` must be a self-signed root.
[[nodiscard]] bool verifyCertSignature(const QuorvanX509& cert, const QuorvanX509* issuer, LogBase& log);

// Every link and the path lengths; and those with the root at the end.
[[nodiscard]] bool verifyLinks(const CertList& chain, LogBase& log);
[[nodiscard]] bool verifyCertSignatures(const CertList& chain, LogBase& log);

}  // namespace quorvan
