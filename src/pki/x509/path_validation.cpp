/*
 * Searches for a chain from a certificate up to a trusted root, depth first and with backtracking.
 * After the first certificate has been checked, extend and continuesThrough call each other: one
 * gathers issuers for the end of m_path, the other pushes a candidate, recurses and pops it again
 * if that leads nowhere. Roots are tried first, then the caller's intermediates, then the system
 * stores. Length and name constraints need the complete path, so they are judged in endsAtRoot,
 * where a failure sends the search on to other candidates. The path and the budget of tried
 * issuers are shared by the whole search.
 */
#include "pki/x509/path_validation.h"

#include <algorithm>
#include <unordered_set>

#include "files/time/sys_time.h"
#include "pki/asn1/oids.h"
#include "pki/stores/system_stores.h"
#include "pki/x509/chain_rules.h"
#include "pki/x509/name_constraints.h"
#include "pki/x509/system_certs.h"
#include "pki/x509/trusted_roots.h"
#include "pki/x509/x509_oids.h"

namespace quorvan {
namespace {

// Certificates that name one another make the number of paths explode, so the search has a budget.
constexpr int maxIssuersTried = 100;

// The extensions that may be critical: those checked here, those left to the caller, and those of policies
// and revocation, which are not checked.
constexpr std::string_view knownExtensions[] = {
    oids::basicConstraints,      oids::keyUsage,
    oids::nameConstraints,       oids::subjectAltName,
    oids::extendedKeyUsage,      oids::netscapeCertType,
    oids::subjectKeyIdentifier,  oids::authorityKeyIdentifier,
    oids::certificatePolicies,   oids::policyMappings,
    oids::policyConstraints,     oids::inhibitAnyPolicy,
    oids::crlDistributionPoints, oids::ocspNoCheck,
};

bool checkExtensions(const Certificate& cert, LogBase& log) {
  std::unordered_set<std::string_view> seen;
  for (const auto& [oid, critical, value] : cert.extensions()) {
    if (!seen.insert(oid).second) return log.fail("The certificate repeats an extension.", "oid", oid);
    if (critical && std::ranges::count(knownExtensions, oid) == 0) {
      return log.fail("The certificate has an unknown critical extension.", "oid", oid);
    }
    // Alternative names are read even where no CA constrains them, so unreadable ones fail any
    // certificate on the path.
    if (oid == oids::subjectAltName && !parseGeneralNames(value)) {
      return log.fail("The certificate's alternative names cannot be read.");
    }
  }
  return true;
}

// Asked of a certificate whose signature has to carry a link. The root that ends a path is not
// asked, since nothing above it is verified.
bool hasBrokenHash(const Certificate& cert) {
  const HashId hash = cert.getSignatureHash();
  return hash == HashId::Md2 || hash == HashId::Md4 || hash == HashId::Md5;
}

// A depth-first search from the end entity upwards, which tries trusted roots first at each step.
class PathSearch {
public:
  PathSearch(const PathOptions& options, LogBase& log)
      : m_options{options},
        m_time{options.time.value_or(QuorvanFileTime::getCurrentGmt().unixTime)},
        m_log{log} {}

  std::optional<CertList> run(const Ref<Certificate>& cert) {
    m_path = {cert};
    if (!isSound(*cert) || !(isItselfTrusted(*cert) || extend())) return std::nullopt;
    return std::move(m_path);
  }

  bool foundNoTrustedRoot() const { return m_foundNoTrustedRoot; }

private:
  bool isSound(const Certificate& cert) {
    if (!cert.isValidAt(m_time)) {
      return m_log.fail(
          m_time < cert.getValidFrom() ? "Certificate is not yet valid." : "Certificate is expired.",
          "subjectDN", cert.getSubjectDN());
    }
    return checkExtensions(cert, m_log);
  }

  static void appendNamed(CertList& to, const CertList& certs, const std::string& matchKey) {
    std::ranges::copy_if(certs, std::back_inserter(to),
                         [&](const auto& cert) { return cert && cert->subjectMatchKey() == matchKey; });
  }

  CertList rootsNamed(const std::string& matchKey) const {
    CertList roots = TrustedRoots::withSubject(matchKey);
    appendNamed(roots, m_options.extraRoots, matchKey);
    return roots;
  }

  CertList offeredIssuersOf(const Certificate& cert) const {
    CertList issuers;
    appendNamed(issuers, m_options.intermediates, cert.issuerMatchKey());
    if (m_options.repository) appendCerts(issuers, m_options.repository->withSubject(cert.issuerMatchKey()));
    return issuers;
  }

  // Anyone can write a root's name and key into a certificate, but only its owner can sign that.
  bool isItselfTrusted(const Certificate& cert) {
    return cert.isIssuerSelf() &&
           std::ranges::any_of(rootsNamed(cert.subjectMatchKey()), [&](const auto& root) {
             // The identical certificate needs no signature. Another one with the root's name and
             // key, such as a renewal, must be signed by that key with an unbroken hash.
             return root->isSameAs(cert) ||
                    (root->hasSameNameAndKey(cert) && !hasBrokenHash(cert) && cert.isSignedBy(*root, m_log));
           });
  }

  bool isOnPath(const Certificate& cert) const {
    // Name and key are compared, not bytes, so two certificates for one CA cannot lead the path
    // round in a circle.
    return std::ranges::any_of(m_path, [&](const auto& member) { return member->hasSameNameAndKey(cert); });
  }

  bool canLink(const Certificate& cert, const Certificate& issuer) {
    if (isOnPath(issuer) || m_issuersTried > maxIssuersTried) return false;
    // Counted over all branches: 100 candidates go on to the checks, the next raises the count to
    // 101 and logs, and later ones stop silently at the test above, so the search unwinds.
    if (++m_issuersTried > maxIssuersTried) return m_log.fail("Too many possible issuers.");
    return mayHaveIssued(issuer, cert, m_log) && isSound(issuer) && cert.isSignedBy(issuer, m_log);
  }

  // The trusted copy of the root ends the path, whatever copy the peer may have sent.
  bool endsAtRoot(const Certificate& cert) {
    for (const auto& root : rootsNamed(cert.issuerMatchKey())) {
      // A caller's root that another CA issued cannot end a path.
      if (!root->isIssuerSelf() || !canLink(cert, *root)) continue;
      m_path.push_back(root);
      if (checkPathLengths(m_path, m_log) && checkNameConstraints(m_path, m_log)) return true;
      m_path.pop_back();
    }
    return false;
  }

  bool continuesThrough(const Certificate& cert, CertList issuers) {
    // Likelier issuers go first, which spares the budget; the others keep their order and are
    // still tried.
    std::stable_partition(issuers.begin(), issuers.end(),
                          [&](const auto& issuer) { return cert.isIssuedBy(*issuer); });

    std::unordered_set<std::string_view> tried;
    for (const auto& issuer : issuers) {
      // The same certificate may come from two sources; its repeat is dropped before canLink can
      // count it.
      if (!tried.insert(asText(issuer->getDer())).second || !canLink(cert, *issuer)) continue;
      m_path.push_back(issuer);
      if (extend()) return true;
      m_path.pop_back();
    }
    return false;
  }

  bool extend() {
    // This refers to the certificate and not to its slot in m_path, which may move when the list
    // grows.
    const Certificate& cert = *m_path.back();
    if (m_path.size() == maxChainLength) return m_log.fail("Aborting because cert chain is too long.");
    if (hasBrokenHash(cert)) {
      return m_log.fail("The certificate is signed with a broken hash algorithm.", "subjectDN",
                        cert.getSubjectDN());
    }
    if (endsAtRoot(cert) || continuesThrough(cert, offeredIssuersOf(cert))) return true;

    CertList stored = SystemStores::withSubject(SystemStores::all, cert.issuerMatchKey());
    appendCerts(stored, TrustedRoots::getActivated()->withSubject(cert.issuerMatchKey()));
    if (continuesThrough(cert, std::move(stored))) return true;

    // Each level that gives up here sets this, the first certificate's last: paths of size 3 and 2
    // store false, then size 1 stores true. A failure that returns earlier leaves it alone.
    m_foundNoTrustedRoot = m_path.size() == 1;
    if (cert.isIssuerSelf())
      return m_log.fail("This is not a trusted root certificate.", "subjectDN", cert.getSubjectDN());
    return m_log.fail("No trusted issuer was found.", "issuerDN", cert.getIssuerDN());
  }

  const PathOptions& m_options;
  // Fixed once, so that every certificate is judged at the same moment.
  const int64_t m_time;
  LogBase& m_log;
  CertList m_path;
  int m_issuersTried = 0;
  bool m_foundNoTrustedRoot = false;  // the search from the first certificate ended without a root
};

}  // namespace

std::optional<CertList> validateCertPath(const Ref<Certificate>& cert, const PathOptions& options,
                                         LogBase& log, bool* untrusted) {
  LogContextExitor context{log, "validateCertPath"};
  if (!cert) return log.fail("No certificate");
  PathSearch search{options, log};
  auto path = search.run(cert);
  if (untrusted) *untrusted = !path && search.foundNoTrustedRoot();
  return path;
}

}  // namespace quorvan
