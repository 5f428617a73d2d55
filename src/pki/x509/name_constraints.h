#pragma once

#include "pki/x509/certificate.h"

namespace quorvan {

// Whether the names of each certificate lie within the name constraints of every CA above it (RFC 5280,
// 4.2.1.10). A name that cannot be judged fails wherever its type is constrained.
[[nodiscard]] bool checkNameConstraints(const CertList& chain, LogBase& log);

}  // namespace quorvan
