#pragma once

#include "pki/x509/certificate.h"

namespace quorvan {

// What a TLS server presents, and the authorities whose clients it admits. Without any it asks for no
// certificate.
struct TlsServerIdentity {
  CertList chain;
  std::vector<std::string> acceptableCaDns;
};

}  // namespace quorvan
