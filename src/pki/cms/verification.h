#pragma once

// Checking the signatures of a SignedData. A message verifies when it has a signer and every signer's does.
// Whether the signers' certificates deserve trust, or are in date, is the caller's to decide.
//
// The message's certificates are added to the repository, and a report goes to "pkcs7.verify" in the log's
// last JSON data.

#include "pki/cms/signed_data.h"

namespace quorvan {

class _qvDataSource;

struct VerifyOptions {
  // Makes a bad time-stamp token fail its signer. Otherwise it is only reported.
  bool validateTimestampTokens = false;
};

struct VerifiedSigner {
  Ref<Certificate> cert;
  std::optional<int64_t> signingTime;
};

struct Verification {
  bool verified = false;

  // Those whose keys made their signatures, also when the content has changed since.
  std::vector<VerifiedSigner> signers;

  // The authority of the last valid time-stamp token.
  CertList timestampCerts;
};

// Reads the content once, in pieces. A time-stamp token also verifies over the data that it stamps.
[[nodiscard]] Verification verifyDetachedSignature(const Pkcs7_SignedData& message, _qvDataSource& content,
                                                   VerifyOptions options, SystemCerts& repository,
                                                   LogBase& log);

[[nodiscard]] Verification verifyOpaqueSignature(const Pkcs7_SignedData& message, VerifyOptions options,
                                                 SystemCerts& repository, LogBase& log);

}  // namespace quorvan
