// `Cert`: its key, its chain and the checks.

#include "pki/x509/cls_cert.h"

#include "pki/keys/cls_private_key.h"
#include "pki/x509/chain_rules.h"
#include "pki/x509/cls_cert_chain.h"
#include "pki/x509/path_validation.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// What the checks that answer with a number give when they cannot tell.
constexpr int undetermined = -1;

}  // namespace

// A null certificate gives a null object, so a lookup's result can be passed straight in.
Ref<ClsCert> ClsCert::createFromCert(const Ref<Certificate>& cert, LogBase& log, SystemCerts* repository) {
  if (!cert) return nullptr;

  auto object = makeRef<ClsCert>();
  // The repository has to be in place first, because setCertificate adds the certificate to it and
  // looks there for a key.
  if (repository) object->setSystemCerts(*repository);
  object->setCertificate(cert, log);
  return object;
}

Ref<Certificate> ClsCert::getCertificate() const {
  CritSecExitor lock{*this};
  return m_cert;
}

Ref<Certificate> ClsCert::requireCertificate(LogBase& log) const {
  if (auto cert = getCertificate()) return cert;
  return log.fail("No certificate");
}

void ClsCert::setCertificate(const Ref<Certificate>& cert, LogBase& log) {
  CritSecExitor lock{*this};
  m_cert = cert;
  // The cached answer belongs to the previous certificate.
  m_signaturesVerified.reset();

  // The repository may know the key, as from a vault.
  const auto held = getSystemCerts().addCertificate(cert, log);
  // The repository may hold a different object for this certificate. Its key is copied over only
  // if the new one has none, so a key that came with the certificate is kept.
  if (held && !cert->getAttachedKey()) {
    if (const auto key = held->getAttachedKey()) cert->setPrivateKey(*key);
  }
}

bool ClsCert::setPrivateKey(const _qvPublicKey& key, LogBase& log) {
  const auto cert = requireCertificate(log);
  if (!cert) return false;
  // Certificate::setPrivateKey compares nothing, so the match with the certificate's public key
  // has to be proved before the call.
  if (!key.isPrivateKey() || !cert->matchesKey(key, log))
    return log.fail("This is not the private key for this certificate.");

  cert->setPrivateKey(key);
  return true;
}

bool ClsCert::SetPrivateKey(const ClsPrivateKey& key) {
  MethodFrame call{*this, "SetPrivateKey"};
  return call.finish(setPrivateKey(key.key(), call.log()));
}

bool ClsCert::SetPrivateKeyPem(const XString& pem) {
  MethodFrame call{*this, "SetPrivateKeyPem"};
  if (!requireCertificate(call.log())) return call.fail();

  _qvPublicKey key;
  const bool loaded = key.loadPem(KeyWanted::Private, pem, {}, call.log());
  m_cert->setPrivateKey(key);
  return call.finish(loaded && key.isPrivateKey());
}

void ClsCert::dropPrivateKey() {
  const CritSecExitor lock{*this};
  // An empty key detaches the one in memory. The key location stays, so a key in a store can still
  // be found afterwards.
  if (m_cert) m_cert->setPrivateKey({});
}

bool ClsCert::HasPrivateKey() {
  MethodFrame call{*this, "HasPrivateKey"};
  if (!m_cert) return call.log().fail("No certificate loaded.");

  // Counts a key in the stores as well as an attached one, so the answer may involve loading it
  // from its container.
  const bool hasKey = m_cert->hasPrivateKey(call.log());
  call.log().logDataBool("hasKey", hasKey);
  return hasKey;
}

Ref<ClsCert> ClsCert::FindIssuer() {
  MethodFrame call{*this, "FindIssuer"};
  if (!requireCertificate(call.log())) return call.fail();
  // A self-issued certificate is its own issuer, and the caller gets this same object back, not a
  // copy.
  if (m_cert->isIssuerSelf()) return call.finish(Ref<ClsCert>{this});

  const auto issuer = getSystemCerts().sysCertsFindIssuer(*m_cert, call.log());
  if (!issuer) return call.fail("Did not find the issuer certificate.");
  // The issuer's object shares this repository, so further calls up the chain search the same
  // certificates.
  return call.finish(createFromCert(issuer, call.log(), &getSystemCerts()));
}

Ref<ClsCertChain> ClsCert::GetCertChain() {
  MethodFrame call{*this, "GetCertChain"};
  if (!requireCertificate(call.log())) return call.fail();
  return call.finish(ClsCertChain::constructCertChain(m_cert, getSystemCerts(),
                                                      ClsCertChain::Reach::AsFarAsKnown, call.log()));
}

bool ClsCert::VerifySignature() {
  MethodFrame call{*this, "VerifySignature"};
  LogBase& log = call.log();
  if (!requireCertificate(log)) return call.fail();

  if (m_signaturesVerified) {
    log.logInfo("Cert chain previously built and signatures previously verified.  Using the cached result.");
  } else if (const auto chain =
                 ClsCertChain::constructCertChain(m_cert, getSystemCerts(), ClsCertChain::Reach::Root, log)) {
    // Both outcomes are cached, a failed check as well as a good one. When no chain could be built
    // nothing is stored, so the next call tries again.
    m_signaturesVerified = verifyCertSignatures(chain->getCertificates(), log);
  }

  // No chain therefore reads as not verified.
  const bool verified = m_signaturesVerified.value_or(false);
  log.logDataBool("signaturesVerified", verified);
  return call.verdict(verified);
}

bool ClsCert::get_TrustedRoot() {
  MethodFrame call{*this, "TrustedRoot"};
  // This runs the full path validation on the loaded certificate, with the repository at hand, and
  // neither reads nor sets the answer cached by VerifySignature. No certificate gives false.
  const bool trusted = m_cert && validateCertPath(m_cert, {.repository = &getSystemCerts()}, call.log());
  call.log().logDataBool("isTrustedRoot", trusted);
  return trusted;
}

int ClsCert::CheckSmartCardPin() {
  MethodFrame call{*this, "CheckSmartCardPin"};
  if (!m_cert) call.log().logError("No certificate has yet been loaded.");
  // Logged with or without a certificate; the result is -1 in both cases, so callers cannot take
  // it for a verdict on the PIN.
  call.log().logError(noSmartCardsMessage);
  return undetermined;
}

}  // namespace quorvan
