#pragma once

#include "pki/x509/certificate.h"

namespace quorvan {

class _clsCades;
class _qvDataSource;
class ProgressMonitor;

// What a PDF signer gathers for long-term validation, in DER.
struct RevocationArchive {
  std::vector<DataBuffer> crls;
  std::vector<DataBuffer> ocspResponses;
};

struct SigningParams {
  CertList signers;  // Each must have its private key.
  bool detached = true;
  HashId hash = HashId::Sha256;
  bool usePss = false;
  bool includeChain = true;
  bool includeRoot = true;

  // For PDF: certificates to carry besides, and what to sign if `SigningAttributes` has "ltvOcsp".
  CertList extraCerts{};
  std::optional<RevocationArchive> revocationArchive{};
};

// The ContentInfo of a SignedData over what is left of `source`, which is read once. Chains are built from
// the repository. The monitor may be null.
std::optional<DataBuffer> createPkcs7Signature(_qvDataSource& source, const SigningParams& params,
                                               const _clsCades& cades, SystemCerts& repository,
                                               ProgressMonitor* monitor, LogBase& log);

}  // namespace quorvan
