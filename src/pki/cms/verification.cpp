/*
 * Verifies the signers of a SignedData and reports on each. A Verifier makes one run over one
 * message: it reports the structure, makes sure every hash is known, digests the content in a
 * single pass, then takes each signer through its attributes, its certificate and its time-stamp
 * tokens. A token is itself a SignedData, so it gets a Verifier of its own, one level deeper,
 * which shares the repository and the log. The hash check has to come before digesting, because
 * later steps use the looked-up digest entries without testing them.
 */
#include "pki/cms/verification.h"

#include <algorithm>
#include <map>

#include "core/hex.h"
#include "crypto/hash/hash.h"
#include "crypto/hash/hasher.h"
#include "files/io/memory_source.h"
#include "pki/asn1/asn_reader.h"
#include "pki/cms/cms_digests.h"
#include "pki/cms/cms_oids.h"
#include "pki/cms/json_report.h"
#include "pki/cms/pkcs7.h"
#include "pki/cms/tst_info.h"
#include "pki/x509/system_certs.h"

namespace quorvan {
namespace {

// Anyone can make certificates with a signer's issuer and serial number; only so many get a signature check.
constexpr size_t maxSignerCandidates = 16;

// A token is a SignedData, whose signers may carry tokens in turn.
constexpr unsigned maxTokenDepth = 8;

// The universal tag number of SET, 0x11, with the constructed bit 0x20 added.
constexpr uint8_t setIdentifierOctet = 0x31;

using Digests = std::map<HashId, Digest>;

// The signature covers the attributes as they arrived, but tagged as a SET (RFC 5652, 5.4).
Digest digestSignedAttrs(const SignerInfo& signer) {
  // Only the first octet is swapped; the length and contents behind it are hashed exactly as
  // received, since encoding them anew could change the digest. The attributes must not be empty
  // here, which the caller ensures by asking hasSignedAttrs first.
  return Hasher{signer.signatureHash()}
      .update(ByteView{&setIdentifierOctet, 1})
      .update(signer.signedAttrsDer.subspan(1))
      .finish();
}

void reportTstInfo(const TstInfo& info, bool matches, const JsonReport& report) {
  // The imprint's hash may be one without an entry here, and then its OID is reported in place of
  // a name.
  const CmsDigest* digest = CmsDigest::find(info.imprintHash());
  report.setText("tsaPolicyId", info.policyOid);
  report.setText("messageImprint.hashAlg", digest ? digest->jsonName : info.imprintHashOid);
  report.setBase64("messageImprint.digest", info.imprint);
  report.setBool("messageImprint.digestMatches", matches);
  report.setText("serialNumber", toHex(info.serialNumber));
  report.setText("genTime", info.genTime);
}

// One run over one message.
class Verifier {
public:
  Verifier(const Pkcs7_SignedData& message, VerifyOptions options, SystemCerts& repository, JsonReport report,
           unsigned depth, LogBase& log)
      : m_message{message},
        m_options{options},
        m_repository{repository},
        m_report{std::move(report)},
        m_depth{depth},
        m_log{log} {}

  // Null stands for the content inside the message.
  Verification verifySignature(_qvDataSource* detached);

private:
  void reportMessage() const;
  bool checkDigestAlgorithms() const;
  std::optional<Digests> digestContent(_qvDataSource& source, HashId extra = HashId::Unknown) const;
  std::optional<Digests> digestOwnContent() const;
  std::optional<Digests> digestDetachedContent(_qvDataSource& source) const;
  bool checkSignedAttrs(const SignerInfo& signer, const Digests& digests) const;

  bool verifySigner(const SignerInfo& signer, const Digests& digests);
  Ref<Certificate> getSignerInfoCert(const SignerInfo& signer, ByteView digest) const;
  bool checkTimestampTokens(const SignerInfo& signer, const JsonReport& report);
  bool validateTimestampToken(ByteView der, const SignerInfo& signer, const JsonReport& report);

  // The message, repository and log are held by reference and must outlive the run.
  const Pkcs7_SignedData& m_message;
  const VerifyOptions m_options;
  SystemCerts& m_repository;
  const JsonReport m_report;
  // Zero for the caller's message, and one more for each token inside a token.
  const unsigned m_depth;
  LogBase& m_log;
  // Filled while the signers are checked and moved out at the end, so a Verifier is good for one
  // run.
  Verification m_result;
};

Verification Verifier::verifySignature(_qvDataSource* detached) {
  LogContextExitor context{m_log, "verifySignature"};
  m_log.logDataLong("numSigners", std::ssize(m_message.signerInfos));
  m_log.logDataLong("numDigestAlgorithms", std::ssize(m_message.digestAlgorithms));
  // This precedes the early returns, so the certificates reach the repository even when the
  // message then fails.
  m_repository.addCertificates(m_message.certificates, m_log);
  reportMessage();
  if (!checkDigestAlgorithms()) return {};

  const auto digests = detached ? digestDetachedContent(*detached) : digestOwnContent();
  if (!digests) return {};

  bool digestsOk = true;
  // A message without signers never enters the loop, so this starting value alone makes it fail.
  bool signersOk = !m_message.signerInfos.empty();
  for (size_t index = 0; const SignerInfo& signer : m_message.signerInfos) {
    LogContextExitor signerContext{m_log, "Signer"};
    if (signer.hasSignedAttrs()) {
      // The &= operator does not short-circuit: after one signer fails, the others are still
      // checked, logged and reported.
      digestsOk &= checkSignedAttrs(signer, *digests);
    } else {
      // Its signature is over the content digest, which verifySigner checks.
      m_log.logError("SignerInfo message digest is empty.");
    }
    signersOk &= verifySigner(signer, *digests);
    signersOk &= checkTimestampTokens(signer, m_report.element("signerInfo", index++));
  }

  if (digestsOk) m_log.logInfo("All digests verified.");
  if (!digestsOk) m_log.logError("One more more digests did not match.");
  if (!signersOk) m_log.logError("Failed to verify signature.");
  // The signers found stay in the result when this is false. With a good signature over the
  // attributes but altered content, digestsOk is false and the signer is listed all the same.
  m_result.verified = digestsOk && signersOk;
  return std::move(m_result);
}

void Verifier::reportMessage() const {
  if (std::ranges::none_of(m_message.digestAlgorithms, &AlgorithmIdentifier::m_hasNullParams))
    m_report.setBool("omitAlgorithmIdNull", true);
  if (m_message.content.isSegmented()) m_report.setBool("useConstructedOctets", true);

  for (size_t index = 0; const auto& cert : m_message.certificates) {
    const JsonReport entry = m_report.element("certs", index++);
    entry.setText("issuerCN", cert->getIssuerCN());
    entry.setText("serial", cert->getSerialNumber());
  }

  // Known digests are reported once however often the message lists them: SHA-256 given twice
  // yields one entry. An unknown one is logged and reported by its OID but fails nothing here,
  // since only the hashes that signers use count.
  std::vector<const CmsDigest*> listed;
  for (const AlgorithmIdentifier& algorithm : m_message.digestAlgorithms) {
    const CmsDigest* digest = CmsDigest::findOid(algorithm.m_oid);
    if (!digest) {
      m_log.logError("Unsupported PKCS7 digest algorithm.");
      m_log.logData("digestOid", algorithm.m_oid);
      m_report.appendText("digestAlgorithms", algorithm.m_oid);
    } else if (std::ranges::find(listed, digest) == listed.end()) {
      listed.push_back(digest);
      m_report.appendText("digestAlgorithms", digest->jsonName);
    }
  }

  // The numbering must be that of the loop in verifySignature, so that token results land in the
  // same "signerInfo" element as the signer's own data.
  for (size_t index = 0; const SignerInfo& signer : m_message.signerInfos)
    signer.addToLastJson(m_report.element("signerInfo", index++));
}

bool Verifier::checkDigestAlgorithms() const {
  for (const SignerInfo& signer : m_message.signerInfos) {
    if (!CmsDigest::find(signer.contentHash()))
      return m_log.fail("Unrecognized sigInfo digest algorithm", "sigInfoDigestAlgOid", signer.digestAlgOid);
    // A signer can involve two hashes, one for the content and one for what the key signed, and
    // both must be known.
    if (const HashId hash = signer.signatureHash(); !CmsDigest::find(hash))
      return m_log.fail("Unrecognized signature digest OID", "digestOID", _qvHash::getHashOid(hash));
  }
  return true;
}

// The signers decide what is computed. Nothing protects the message's own list of algorithms.
std::optional<Digests> Verifier::digestContent(_qvDataSource& source, HashId extra) const {
  std::map<HashId, Hasher> hashers;
  const auto select = [&](HashId id) {
    // One hasher serves all signers with the same hash. Two signers with SHA-256 and one with
    // SHA-512 make two hashers, both fed from the same single read. The name lookup relies on
    // checkDigestAlgorithms having passed.
    if (hashers.try_emplace(id, id).second)
      m_log.logInfo("Computing " + std::string{CmsDigest::find(id)->logName} + " message digest.");
  };
  for (const SignerInfo& signer : m_message.signerInfos)
    select(signer.hasSignedAttrs() ? signer.contentHash() : signer.signatureHash());
  if (extra != HashId::Unknown) select(extra);

  const auto feed = [&](ByteView chunk) {
    for (auto& entry : hashers) entry.second.update(chunk);
    return true;
  };
  _qvIoParams io;
  if (!source.forEachChunk(feed, io, m_log)) return m_log.fail("Failed to read the signed content.");
  m_log.logDataLong("numBytesDigested", static_cast<int64_t>(source.getNumBytesRead()));

  Digests digests;
  for (auto& [id, hasher] : hashers) {
    const Digest digest = hasher.finish();
    if (m_log.isVerbose()) m_log.logDataHex(std::string{CmsDigest::find(id)->jsonName} + "_hash", digest);
    digests.emplace(id, digest);
  }
  return digests;
}

std::optional<Digests> Verifier::digestOwnContent() const {
  _qvMemoryDataSource source{m_message.content.view()};
  return digestContent(source);
}

// A token vouches for data in two steps: its imprint must be the data's, and its signer must have signed the
// TSTInfo which holds that imprint.
std::optional<Digests> Verifier::digestDetachedContent(_qvDataSource& source) const {
  // Content of another type, or a TSTInfo that cannot be read, leaves the hash Unknown, and the
  // source is then digested like any detached content.
  const auto info = m_message.contentType == oids::tstInfo ? TstInfo::of(m_message, m_log) : std::nullopt;
  const HashId hash = info ? info->imprintHash() : HashId::Unknown;
  // Different data with the same MD5 digest can be produced, so an imprint in MD2 or MD5 is not
  // accepted as a link to the data.
  if (!CmsDigest::find(hash) || hash == HashId::Md2 || hash == HashId::Md5) return digestContent(source);

  const auto digests = digestContent(source, hash);
  // If the imprint matches, the signers are held against the TSTInfo inside the token. If not, the
  // digests of the given source are returned, which is right when the caller passed the TSTInfo
  // itself; with unrelated data they fail later at the messageDigest attribute. The lookup of the
  // hash cannot miss, as it was selected as the extra one.
  return digests && equalBytes(digests->at(hash), info->imprint) ? digestOwnContent() : digests;
}

// The attributes are all that ties the signature to the content.
bool Verifier::checkSignedAttrs(const SignerInfo& signer, const Digests& digests) const {
  m_log.logData("signerDigestAlgOid", signer.digestAlgOid);
  for (const AsnItem& type : signer.signedValues(oids::contentType)) {
    if (AsnReader{type.encoding}.oid() != m_message.contentType)
      return m_log.fail("The signed content type is not that of the content.");
  }

  const std::vector<AsnItem> values = signer.signedValues(oids::messageDigest);
  // Exactly one value is accepted, so there is no question which digest the signer meant.
  if (values.empty()) return m_log.fail("No SignerInfo message digest found.");
  if (values.size() > 1) return m_log.fail("The SignerInfo has more than one message digest.");

  // This entry exists because digestContent selects the content hash of every signer with signed
  // attributes, and this method is called for those signers only.
  const Digest& computed = digests.at(signer.contentHash());
  const ByteView received = AsnReader{values.front().encoding}.octets();
  if (equalBytes(computed, received)) return true;

  m_log.logDataHex("computedHash", computed);
  m_log.logDataHex("receivedHash", received);
  return m_log.fail(std::string{CmsDigest::find(signer.contentHash())->logName} +
                    " message digest does not match.");
}

bool Verifier::verifySigner(const SignerInfo& signer, const Digests& digests) {
  LogContextExitor context{m_log,
                           signer.hasSignedAttrs() ? "authenticatedAttributes" : "noAuthenticatedAttributes"};
  // In both cases this is the digest that the signer's key must have signed, either of the
  // attributes or of the content itself.
  const Digest digest =
      signer.hasSignedAttrs() ? digestSignedAttrs(signer) : digests.at(signer.signatureHash());
  const Ref<Certificate> cert = getSignerInfoCert(signer, digest);
  if (!cert) return false;

  // The certificate kept in the result is the one that the repository hands back. The digest
  // comparison has no say here, so a signer is recorded for the signature alone.
  m_result.signers.push_back({m_repository.addCertificate(cert, m_log), signer.getSigningTime()});
  return true;
}

// The certificate whose key made the signature: one of the message, of the repository or of the stores.
Ref<Certificate> Verifier::getSignerInfoCert(const SignerInfo& signer, ByteView digest) const {
  signer.sid.logIdentifier(m_log);
  const CertTest isNamed = signer.sid.test();
  // Shared by all three searches below, both to skip repeats and to count attempts. If ten
  // certificates of the message bear the signer's name and fail, six attempts remain for the
  // repository and the stores.
  CertRepository tried;

  const auto findAmong = [&](const CertList& certs) -> Ref<Certificate> {
    for (const auto& cert : certs) {
      if (tried.size() == maxSignerCandidates) break;
      // Null entries, other names and certificates already tried cost no attempt. The message's
      // own were added to the repository earlier, so the second search would otherwise check them
      // again.
      if (!cert || !isNamed(*cert) || tried.findSame(*cert)) continue;
      tried.add(cert);
      if (signer.isSignedBy(*cert, digest, m_log)) return cert;
    }
    return nullptr;
  };
  const auto isUntried = [&](const Certificate& cert) { return isNamed(cert) && !tried.findSame(cert); };

  if (auto cert = findAmong(m_message.certificates)) return cert;
  if (auto cert = findAmong(m_repository.getCertificates())) return cert;
  // The lookup takes a predicate that rules out failed candidates, and what it finds still has to
  // pass the signature check. A null result is skipped inside findAmong.
  if (auto cert = findAmong({m_repository.find(isUntried, m_log)})) return cert;
  // Logged only when no certificate fitted the identifier, which tells that case apart from
  // candidates whose keys did not match.
  if (tried.isEmpty()) m_log.logError("Cannot find the signing certificate.");
  return nullptr;
}

bool Verifier::checkTimestampTokens(const SignerInfo& signer, const JsonReport& report) {
  bool allValid = true;
  for (const CmsAttribute& attribute : signer.unsignedAttrs) {
    if (attribute.oid != oids::timestampToken) continue;

    const JsonReport entry = report.member("unauthAttr").memberNamedByOid(attribute.oid);
    for (const AsnItem& token : attribute.values) {
      LogContextExitor context{m_log, "validateTimestampToken"};
      // A bad token does not end the loop, so each one gets its own result in the log.
      const bool isValid = validateTimestampToken(token.encoding, signer, entry);
      m_log.logDataBool("timestampTokenValidated", isValid);
      allValid &= isValid;
    }
  }
  // A signer without tokens passes. With the option off a bad token shows in the log and the
  // report but does not change the outcome.
  return allValid || !m_options.validateTimestampTokens;
}

bool Verifier::validateTimestampToken(ByteView der, const SignerInfo& signer, const JsonReport& report) {
  // Tokens are opened by Verifiers at depths 0 to 7; one at depth 8 refuses any token it meets,
  // which bounds the recursion.
  if (m_depth == maxTokenDepth) return m_log.fail("The timestamp tokens are nested too deeply.");
  const auto token = Pkcs7::loadSignedData(der, Pkcs7::SignedForm::Opaque, m_log);
  if (!token) return m_log.fail("The timestamp token is not a CMS SignedData.");

  // The inner run has its own result, so the authority's signers do not mix with those of the
  // outer message.
  Verifier verifier{*token, m_options, m_repository, report.member("verify"), m_depth + 1, m_log};
  const Verification outcome = verifier.verifySignature(nullptr);
  report.setBool("timestampSignatureVerified", outcome.verified);
  // The fields are read only once the token's signature holds, so unverified ones never reach the
  // report.
  const auto info = outcome.verified ? TstInfo::of(*token, m_log) : std::nullopt;
  if (!info) return false;

  // The token stamps the signature value of this signer, not the content of the message.
  const bool matches = info->stamps(signer.signature);
  reportTstInfo(*info, matches, report.member("tstInfo"));
  if (!matches) return m_log.fail("imprint hash does not match the hash of the signature.");

  m_log.logInfo("imprint hash is correctly equal to the hash of the signature.");
  // Emptied for every valid token, so that the last one wins and authorities of different tokens
  // are not mixed.
  m_result.timestampCerts.clear();
  for (const VerifiedSigner& authority : outcome.signers) m_result.timestampCerts.push_back(authority.cert);
  return true;
}

}  // namespace

Verification verifyDetachedSignature(const Pkcs7_SignedData& message, _qvDataSource& content,
                                     VerifyOptions options, SystemCerts& repository, LogBase& log) {
  LogContextExitor context{log, "verifyDetachedSignature"};
  // The report starts at the root for verification and the depth at zero; tokens get their places
  // further down from there.
  return Verifier{message, options, repository, {log, "pkcs7.verify"}, 0, log}.verifySignature(&content);
}

Verification verifyOpaqueSignature(const Pkcs7_SignedData& message, VerifyOptions options,
                                   SystemCerts& repository, LogBase& log) {
  LogContextExitor context{log, "verifyOpaqueSignature"};
  return Verifier{message, options, repository, {log, "pkcs7.verify"}, 0, log}.verifySignature(nullptr);
}

}  // namespace quorvan
