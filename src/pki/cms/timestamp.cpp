#include "pki/cms/timestamp.h"

#include <algorithm>

#include "core/ascii.h"
#include "crypto/hash/hash.h"
#include "crypto/random/quorvan_rand.h"
#include "docmodel/json/cls_json_object.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/der_writer.h"
#include "pki/cms/pkcs7.h"
#include "pki/cms/timestamp_transport.h"
#include "pki/cms/verification.h"
#include "pki/x509/chain_rules.h"
#include "pki/x509/system_certs.h"

namespace quorvan {
namespace {

constexpr size_t nonceSize = 12;

constexpr std::string_view statusNames[] = {"granted", "grantedWithMods",   "rejection",
                                            "waiting", "revocationWarning", "revocationNotification"};

std::optional<DataBuffer> newNonce(LogBase& log) {
  DataBuffer nonce;
  if (!QuorvanRand::appendRandomBytes(nonceSize, nonce, log)) return std::nullopt;
  nonce[0] &= ber::lowSevenBits;
  return DataBuffer{withoutLeadingZeros(nonce)};
}

std::optional<int> readStatus(AsnReader& reply, LogBase& log) {
  if (!reply.check(log)) return log.fail("Failed to ASN.1 decode timestamp reply.");
  const int64_t status = reply.sequence().integer();
  if (!reply.check(log) || status < 0 || status > INT32_MAX) return log.fail("Unexpected ASN.1");

  log.logDataLong("PKI_status", status);
  log.setLastJsonInt("timestampReply.pkiStatus.value", static_cast<int>(status));
  log.setLastJsonString("timestampReply.pkiStatus.meaning",
                        status < std::ssize(statusNames) ? statusNames[status] : "unknown");
  return static_cast<int>(status);
}

bool isSignedUnder(const Verification& outcome, const Ref<Certificate>& tsaCert, LogBase& log) {
  const auto isVouchedFor = [&](const VerifiedSigner& signer) {
    return signer.cert->hasSameNameAndKey(*tsaCert) || verifyLinks({signer.cert, tsaCert}, log);
  };
  if (std::ranges::any_of(outcome.signers, isVouchedFor)) return true;
  return log.fail("The timestamp token was not signed under the given TSA certificate.");
}

std::optional<DataBuffer> postRequest(const ClsJsonObject& settings, std::string_view url, ByteView request,
                                      TimestampTransport& transport, ProgressMonitor* monitor, LogBase& log) {
  const auto username = settings.sbOfPathUtf8("timestampToken.tsaUsername");
  const auto password = settings.sbOfPathUtf8("timestampToken.tsaPassword");

  TimestampTransport::Query query{url, request, std::nullopt};
  if (username && password) query.login = {*username, *password};
  return transport.post(query, monitor, log);
}

}  // namespace

std::optional<TimestampRequest> createTimestampRequest(const TimestampRequestParams& params, LogBase& log) {
  LogContextExitor context{log, "createTimestampRequest"};
  const std::string_view policy = trimmed(params.policyOid);
  log.logData("hashAlg", hashAlgIdToName(params.hash));
  log.logDataBase64("hashVal64", params.digest);
  log.logData("policyOid", policy);
  log.logDataBool("addNonce", params.addNonce);
  log.logDataBool("reqTsaCert", params.requestTsaCert);

  const auto nonce = params.addNonce ? newNonce(log) : DataBuffer{};
  if (!nonce) return std::nullopt;

  DerWriter der;
  der.sequence([&] {
    der.integer(1).raw(digestInfoAsn(params.hash, params.digest, true));
    if (!policy.empty()) der.oid(policy);
    if (params.addNonce) der.unsignedInteger(*nonce);
    der.boolean(params.requestTsaCert);
  });

  if (_qvHash::getHashOid(params.hash).empty()) return log.fail("The hash algorithm has no OID.");
  if (!der.ok()) return log.fail("The policy is not an OID.");
  return TimestampRequest{der.take(), *nonce};
}

TimestampReply verifyTimestampReply(ByteView reply, const Ref<Certificate>& tsaCert, SystemCerts& repository,
                                    LogBase& log) {
  LogContextExitor context{log, "verifyTimestampReply"};
  const auto failWith = [&](int status, std::string_view reason) {
    log.logError(reason);
    return TimestampReply{status};
  };

  constexpr size_t maxLoggedSize = 50'000;
  log.logDataLong("szReply", std::ssize(reply));
  if (log.isVerbose() && reply.size() < maxLoggedSize) log.logDataBase64("tspReply", reply);

  AsnReader in = AsnReader{reply}.sequence();
  const std::optional<int> status = readStatus(in, log);
  if (!status || *status > TimestampReply::grantedWithMods)
    return {status.value_or(TimestampReply::malformed)};

  const ByteView der = in.item().encoding;
  if (!in.check(log)) return failWith(TimestampReply::malformed, "Unexpected ASN.1 (2)");
  const auto token = Pkcs7::loadSignedData(der, Pkcs7::SignedForm::Opaque, log);
  auto info = token ? TstInfo::of(*token, log) : std::nullopt;
  if (!info) return failWith(TimestampReply::malformed, "Failed to load timestamp DER.");

  repository.addCertificate(tsaCert, log);
  const Verification outcome = verifyOpaqueSignature(*token, {}, repository, log);
  if (!outcome.verified || (tsaCert && !isSignedUnder(outcome, tsaCert, log)))
    return failWith(TimestampReply::notVerified, "Timestamp token verification failed.");

  log.logDataBase64("timestampTokenOriginalData", token->content.view());
  log.logInfo("Timestamp token signature is valid.");
  return {*status, DataBuffer{der}, std::move(info)};
}

std::optional<DataBuffer> getTimestampToken(const ClsJsonObject& signingAttributes, ByteView data,
                                            std::shared_ptr<TimestampTransport> transport,
                                            SystemCerts& repository, ProgressMonitor* monitor, LogBase& log) {
  LogContextExitor context{log, "getTimestampToken"};
  const auto url = signingAttributes.sbOfPathUtf8("timestampToken.tsaUrl");
  if (!url) {
    return log.fail(
        "timestampToken.tsaUrl is missing.  (The SigningAttributes property must include a "
        "timestampToken.tsaUrl member.)");
  }

  if (const auto create = TimestampTransport::defaultFactory.load(); create && !transport)
    transport = create();
  if (!transport) return log.fail("There is no HTTP client with which to reach the timestamp server.");

  // SHA-256 unless named; a name that is not known fails rather than stamping another digest.
  const std::string hashName = signingAttributes.sbOfPathUtf8("timestampToken.hashAlg").value_or("");
  const HashId hash = isWhitespaceOnly(hashName) ? HashId::Sha256 : _qvHash::hashIdFromWholeName(hashName);
  if (hash == HashId::Unknown)
    return log.fail("Unsupported hash algorithm.", "timestampToken.hashAlg", hashName);
  const Digest digest = *_qvHash::doHash(data, hash);
  const std::string policy = signingAttributes.sbOfPathUtf8("timestampToken.policyOid").value_or("");
  const auto request =
      createTimestampRequest({hash, digest, policy, signingAttributes.boolOf("timestampToken.addNonce"),
                              signingAttributes.boolOf("timestampToken.requestTsaCert")},
                             log);
  if (!request) return std::nullopt;

  const auto response = postRequest(signingAttributes, *url, request->der, *transport, monitor, log);
  if (!response) return std::nullopt;

  repository.addCertificates(transport->getCertificates(), log);
  TimestampReply reply = verifyTimestampReply(*response, nullptr, repository, log);
  if (!reply.info) return log.fail("Timestamp server reply does not indicate success.");
  if (reply.info->imprintHash() != hash || !reply.info->stamps(data))
    return log.fail("The timestamp token is for other data.");
  if (!request->nonce.empty() && reply.info->nonce != request->nonce)
    return log.fail("The timestamp token does not repeat the nonce.");
  return std::move(reply.token);
}

}  // namespace quorvan
