#pragma once

// Files that hold several certificates and their private keys.

#include "pki/x509/certificate.h"

namespace quorvan {

// The certificates of a PEM text, those of its PKCS#7 blocks included, each with the key of the text that
// belongs to it. The password opens encrypted keys.
std::optional<CertList> readPemCertificates(std::string_view text, std::string_view password, LogBase& log);

// The same for PEM text or the path of a PEM file.
std::optional<CertList> readPemTextOrFile(std::string_view pathOrPem, std::string_view password,
                                          LogBase& log);

// The first certificate that has a key attached, or else the first.
Ref<Certificate> getPrimaryCert(const CertList& certs);

}  // namespace quorvan
