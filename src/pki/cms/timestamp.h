#pragma once

// The time-stamp protocol of RFC 3161, from the side that asks.

#include "pki/cms/tst_info.h"
#include "pki/x509/certificate.h"

namespace quorvan {

class ClsJsonObject;
class ProgressMonitor;
class TimestampTransport;

struct TimestampRequestParams {
  HashId hash = HashId::Sha256;
  ByteView digest;
  std::string_view policyOid;  // Blank for none.
  bool addNonce = false;
  bool requestTsaCert = false;
};

struct TimestampRequest {
  DataBuffer der;
  DataBuffer nonce;  // As TstInfo has it.
};

std::optional<TimestampRequest> createTimestampRequest(const TimestampRequestParams& params, LogBase& log);

struct TimestampReply {
  static constexpr int malformed = -1;
  static constexpr int notVerified = -2;
  static constexpr int grantedWithMods = 1;

  // The PKIStatus, or one of the two negative numbers.
  int status = malformed;

  // Both are set exactly when the request was granted and the token verified.
  DataBuffer token{};
  std::optional<TstInfo> info{};
};

// A given `tsaCert` must be the token's signer, or have issued that. The status also goes to
// "timestampReply.pkiStatus" in the log's last JSON data.
TimestampReply verifyTimestampReply(ByteView reply, const Ref<Certificate>& tsaCert, SystemCerts& repository,
                                    LogBase& log);

// A token over `data` from the authority that the "timestampToken" member of `SigningAttributes` names. A
// null transport stands for the default one.
std::optional<DataBuffer> getTimestampToken(const ClsJsonObject& signingAttributes, ByteView data,
                                            std::shared_ptr<TimestampTransport> transport,
                                            SystemCerts& repository, ProgressMonitor* monitor, LogBase& log);

}  // namespace quorvan
