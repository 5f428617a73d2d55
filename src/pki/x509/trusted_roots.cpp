/*
 * Holds the process-wide list of roots and answers whether a certificate is among those trusted.
 * One mutex guards a shared pointer and a flag; a new list replaces the old object and never edits
 * it, so whoever took the pointer keeps reading an unchanged list without the lock. The lookups by
 * subject start from such a snapshot and add the system's roots while those are trusted.
 */
#include "pki/x509/trusted_roots.h"

#include <algorithm>
#include <mutex>

#include "pki/stores/system_stores.h"

namespace quorvan {
namespace {

struct ActivatedRoots {
  std::mutex mutex;
  std::shared_ptr<const CertRepository> roots = std::make_shared<CertRepository>();
  bool emptyListWasActivated = false;
};

// Never destroyed, since a task may still be running when the process exits.
ActivatedRoots& activated() {
  static auto* const state = new ActivatedRoots;
  return *state;
}

}  // namespace

void TrustedRoots::activate(const CertRepository& roots) {
  const std::lock_guard lock{activated().mutex};
  activated().roots = std::make_shared<CertRepository>(roots);
  // The flag is not cleared again: after an empty list and then `deactivate`, `isTrustImplicit`
  // still gives false.
  if (roots.isEmpty()) activated().emptyListWasActivated = true;
}

void TrustedRoots::deactivate() {
  const std::lock_guard lock{activated().mutex};
  activated().roots = std::make_shared<CertRepository>();
}

std::shared_ptr<const CertRepository> TrustedRoots::getActivated() {
  const std::lock_guard lock{activated().mutex};
  return activated().roots;
}

bool TrustedRoots::isTrustImplicit() {
  const std::lock_guard lock{activated().mutex};
  return activated().roots->isEmpty() && !activated().emptyListWasActivated;
}

CertList TrustedRoots::withSubject(const std::string& matchKey) {
  CertList roots = getActivated()->withSubject(matchKey);
  if (trustSystemCaRoots) appendCerts(roots, SystemStores::withSubject(SystemStores::roots, matchKey));
  return roots;
}

bool TrustedRoots::isTrustedRoot(const QuorvanX509& cert) {
  // Comparing name and key, not the whole DER, lets a root reissued with the same key but new
  // dates count as well.
  return std::ranges::any_of(withSubject(cert.subjectMatchKey()),
                             [&](const auto& root) { return root->hasSameNameAndKey(cert); });
}

}  // namespace quorvan
