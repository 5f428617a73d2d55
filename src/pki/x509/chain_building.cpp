// Finding a certificate's issuer, and from there its chain.

#include <algorithm>

#include "pki/stores/system_stores.h"
#include "pki/x509/cert_tests.h"
#include "pki/x509/chain_rules.h"
#include "pki/x509/system_certs.h"
#include "pki/x509/trusted_roots.h"

namespace quorvan {
namespace {

// A message can bring any number of certificates under one name; only so many get a signature check.
constexpr size_t maxIssuerCandidates = 32;

// A root comes before a cross-certificate for the same key, and one in date before one that is not.
Ref<Certificate> findSigner(const Certificate& cert, CertList candidates) {
  std::ranges::stable_sort(candidates, {}, [&](const Ref<Certificate>& candidate) {
    return std::tuple{!cert.isIssuedBy(*candidate), candidate->isExpired(), !candidate->isIssuerSelf()};
  });
  if (candidates.size() > maxIssuerCandidates) candidates.resize(maxIssuerCandidates);

  LogNull quiet;
  const auto signer =
      std::ranges::find_if(candidates, [&](const auto& issuer) { return cert.isSignedBy(*issuer, quiet); });
  return signer == candidates.end() ? nullptr : *signer;
}

bool holds(const CertList& chain, const Certificate& cert) {
  return std::ranges::any_of(chain, [&](const auto& member) { return member->isSameAs(cert); });
}

}  // namespace

Ref<Certificate> SystemCerts::sysCertsFindIssuer(const Certificate& cert, LogBase& log) {
  LogContextExitor context{log, "sysCertsFindIssuer", log.isVerbose()};
  if (cert.isIssuerSelf()) {
    if (log.isVerbose()) log.logInfo("This is a self-signed cert.");
    return nullptr;
  }
  if (log.isVerbose()) log.logData("issuerDN", cert.getIssuerDN());

  CertList named = withSubject(cert.issuerMatchKey());
  appendCerts(named, TrustedRoots::getActivated()->withSubject(cert.issuerMatchKey()));
  Ref<Certificate> issuer = findSigner(cert, named);
  if (issuer && issuer->isIssuerSelf()) return adoptCopy(issuer, log);

  // The stores may have the issuer, or a root in place of a cross-certificate.
  const CertList stored = SystemStores::withSubject(SystemStores::all, cert.issuerMatchKey());
  if (auto signer = findSigner(cert, stored); signer && (!issuer || signer->isIssuerSelf())) issuer = signer;

  // Failing that, whatever the certificate claims, so that a check of the chain can say what is wrong.
  appendCerts(named, stored);
  if (!issuer) issuer = findHeld(hasSubjectKeyId(cert.getAuthorityKeyId()));
  if (!issuer) issuer = getNthCert(named, 0);
  if (!issuer && log.isVerbose()) log.logError("Did not find issuer in MS certificate stores.");
  return adoptCopy(issuer, log);
}

std::optional<SystemCerts::Chain> SystemCerts::buildCertChain(const Ref<Certificate>& start,
                                                              ChainOptions options, LogBase& log) {
  LogContextExitor context{log, "buildCertChain"};
  if (!start) return log.fail("Internal error.");
  log.logData("startCertDN", start->getSubjectDN());

  Chain chain{{start}};
  while (const auto issuer = sysCertsFindIssuer(*chain.certs.back(), log)) {
    log.logData("nextCertDN", issuer->getSubjectDN());
    if (holds(chain.certs, *issuer)) return log.fail("Detected an infinite certificate issuer loop.");
    if (chain.certs.size() == maxChainLength) return log.fail("Aborting because cert chain is too long.");
    chain.certs.push_back(issuer);
  }
  chain.reachedRoot = chain.certs.back()->isIssuerSelf();

  if (options.verifySignatures) {
    const bool verified =
        chain.reachedRoot ? verifyCertSignatures(chain.certs, log) : verifyLinks(chain.certs, log);
    if (!verified) return log.fail("Certificate signature verification failed.");
    log.logInfo("Certificate signature verified.");
  }

  if (chain.reachedRoot && !options.includeRoot) chain.certs.pop_back();
  log.logInfo(chain.reachedRoot ? "Certificate chain completed to root."
                                : "Unable to build certificate chain to root.");
  return chain;
}

}  // namespace quorvan
