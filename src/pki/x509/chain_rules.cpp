/*
 * Decides whether the links of a finished chain hold and whether its last certificate is an
 * acceptable root. Each link is checked for names and issuing rights before its signature, and
 * then the path lengths are checked over the whole list. verifyLinks stops there and does not
 * judge the last certificate, while verifyCertSignatures goes on to require an acceptable
 * self-signed root.
 */
#include "pki/x509/chain_rules.h"

#include "pki/x509/trusted_roots.h"

namespace quorvan {
namespace {

// Version 1 has no extensions, so such a root cannot declare itself a CA; mayHaveIssued accepts it
// without that.
bool isVersion1Root(const QuorvanX509& cert) {
  return cert.getVersion() <= 1 && cert.extensions().empty() && cert.isIssuerSelf();
}

bool isAcceptableRoot(const QuorvanX509& root, LogBase& log) {
  if (TrustedRoots::isTrustImplicit()) {
    if (log.isVerbose()) log.logInfo("This is an implicitly trusted root certificate.");
    return true;
  }

  const auto activated = TrustedRoots::getActivated();
  if (activated->containsNameAndKey(root)) {
    if (log.isVerbose()) log.logInfo("This is an explicitly trusted root certificate.");
    log.logInfo(
        "The public key was successfully validated against the public key of the explicitly trusted root "
        "cert.");
    return true;
  }
  // A listed root of the same name but with another key is refused here, before isTrustedRoot is
  // asked.
  if (!activated->withSubject(root.subjectMatchKey()).empty()) {
    return log.fail(
        "The public key of the root cert in the chain is not the same as the public key of the explicitly "
        "trusted root cert.");
  }
  return TrustedRoots::isTrustedRoot(root) || log.fail("This is not a trusted root certificate.");
}

bool verifyLink(const QuorvanX509& cert, const QuorvanX509& issuer, LogBase& log) {
  if (log.isVerbose()) {
    log.logData("issuerDN", issuer.subject().toValuesString());
    log.logData("issuerSerialNumber", issuer.getSerialNumber());
  }
  return mayHaveIssued(issuer, cert, log) && cert.isSignedBy(issuer, log);
}

}  // namespace

bool mayHaveIssued(const QuorvanX509& issuer, const QuorvanX509& cert, LogBase& log) {
  const auto refuse = [&](std::string_view reason) -> bool {
    return log.fail(reason, "issuerDN", issuer.getSubjectDN());
  };

  if (cert.issuerMatchKey() != issuer.subjectMatchKey())
    return refuse("The certificate names another issuer.");
  if (!issuer.getBasicConstraints().isCa && !isVersion1Root(issuer)) return refuse("The issuer is not a CA.");
  // A certificate without a key usage extension is not restricted, so the default sets the very
  // bit that is tested.
  if ((issuer.getKeyUsage().value_or(KeyUsage::keyCertSign) & KeyUsage::keyCertSign) == 0) {
    return refuse("The issuer's key usage does not allow signing certificates.");
  }
  return true;
}

bool checkPathLengths(const CertList& chain, LogBase& log) {
  // Neither the end entity nor a self-issued certificate counts (RFC 5280, 4.2.1.9).
  uint32_t casBelow = 0;
  for (size_t i = 1; i < chain.size(); ++i) {
    // Without a limit the count is compared with itself and passes. For leaf, A, B, root with a
    // limit of 0 on B, the count is 0 at A and 1 at B, so B fails.
    if (casBelow > chain[i]->getBasicConstraints().maxPathLength.value_or(casBelow)) {
      return log.fail("The path length constraint of a CA is exceeded.", "issuerDN",
                      chain[i]->getSubjectDN());
    }
    if (!chain[i]->isIssuerSelf()) ++casBelow;
  }
  return true;
}

bool verifyCertSignature(const QuorvanX509& cert, const QuorvanX509* issuer, LogBase& log) {
  LogContextExitor context{log, "verifyCertSignature"};
  if (log.isVerbose()) log.logData("certSubject", cert.subject().toValuesString());
  // An issuer that is the certificate itself is treated like none, so it must also pass as a root.
  if (issuer && !issuer->isSameAs(cert)) return verifyLink(cert, *issuer, log);
  if (!cert.isIssuerSelf()) return log.fail("Cannot verify certificate without issuer's public key.");

  if (log.isVerbose()) log.logInfo("Verifying the signature of a self-signed/root certificate.");
  return cert.isSignedBy(cert, log) && isAcceptableRoot(cert, log);
}

bool verifyLinks(const CertList& chain, LogBase& log) {
  // Written as i + 1 so that an empty chain does not wrap around; it and a chain of one have no
  // links to fail.
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    if (!verifyCertSignature(*chain[i], chain[i + 1].get(), log)) return false;
  }
  return checkPathLengths(chain, log);
}

bool verifyCertSignatures(const CertList& chain, LogBase& log) {
  LogContextExitor context{log, "verifyCertSignatures"};
  if (log.isVerbose()) log.logDataLong("numCertsInChain", std::ssize(chain));
  if (chain.empty()) return log.fail("The certificate chain is empty.");
  return verifyLinks(chain, log) && verifyCertSignature(*chain.back(), nullptr, log);
}

}  // namespace quorvan
