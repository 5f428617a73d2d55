#pragma once

#include "pki/keystores/bag_attributes.h"
#include "pki/x509/certificate.h"

namespace quorvan {

// The arguments of `ToPemEx`, and the writing that Pem and Pfx have in common.
struct PemWriter {
  bool extendedAttrs = false;
  bool noKeys = false;
  bool noCerts = false;
  bool noCaCerts = false;
  std::string_view encryptAlg;  // Empty for keys in the clear.
  std::string_view password;

  void logOptions(LogBase& log) const;
  [[nodiscard]] bool appendPrivateKeys(std::span<const UnshroudedKey2> keys, PrivateKeyForm form,
                                       std::string& out, LogBase& log) const;
  void appendCertificates(const CertList& certs, std::string& out, LogBase& log) const;
};

}  // namespace quorvan
