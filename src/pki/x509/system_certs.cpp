/*
 * Holds certificates in a repository guarded by the object's lock and finds them by various tests.
 * A lookup asks the repository first and then shared sources, and adoptCopy clones what those give
 * and adds it, so that later lookups can find it here. The lookups differ mainly in which outside
 * stores they search. The additions pass through addCertificate.
 */
#include "pki/x509/system_certs.h"

#include "pki/keystores/pkcs12.h"
#include "pki/stores/system_stores.h"
#include "pki/x509/cert_bundles.h"
#include "pki/x509/cert_tests.h"
#include "pki/x509/trusted_roots.h"

namespace quorvan {

Ref<Certificate> SystemCerts::addCertificate(const Ref<Certificate>& cert, LogBase& log) {
  if (!cert) return nullptr;

  CritSecExitor lock{*this};
  return m_repository.addWithKey(cert, log);
}

void SystemCerts::addCertificates(const CertList& certs, LogBase& log) {
  // The lock is taken for each certificate, so another thread may see part of the list added.
  for (const auto& cert : certs) addCertificate(cert, log);
}

bool SystemCerts::addCertDer(ByteView der, LogBase& log) {
  return static_cast<bool>(addCertificate(Certificate::createFromDer(der, log), log));
}

Ref<Certificate> SystemCerts::addPfxSource(ByteView pfx, std::string_view password, LogBase& log) {
  LogContextExitor context{log, "addPfxSource"};
  const auto certs = Pkcs12::readCertificates(pfx, password, log);
  if (!certs) return log.fail("Failed to load and parse PCKS12.");
  log.logDataLong("numCerts", std::ssize(*certs));
  if (certs->empty()) return log.fail("No primary certificate found.");

  addCertificates(*certs, log);
  // Chosen from this file's certificates alone, not from what was held before.
  return getPrimaryCert(*certs);
}

CertList SystemCerts::getCertificates() const {
  CritSecExitor lock{*this};
  return m_repository.certificates();
}

CertList SystemCerts::withSubject(const std::string& matchKey) const {
  CritSecExitor lock{*this};
  return m_repository.withSubject(matchKey);
}

Ref<Certificate> SystemCerts::findHeld(const CertTest& test) const {
  CritSecExitor lock{*this};
  // All matches are gathered so that the primary one is returned, not merely the first.
  return getPrimaryCert(m_repository.findAll(test));
}

Ref<Certificate> SystemCerts::adoptCopy(const Ref<Certificate>& shared, LogBase& log) {
  if (!shared) return nullptr;

  // Held across the search and the addition, so two threads cannot both add a copy. addCertificate
  // locks again, so the lock has to be re-entrant.
  CritSecExitor lock{*this};
  if (auto held = m_repository.findSame(*shared)) return held;
  // Stores share their certificates between threads, so a clone is kept.
  return addCertificate(shared->clone(), log);
}

Ref<Certificate> SystemCerts::find(const CertTest& test, LogBase& log) {
  // The lock is free during the store search that follows, so adoptCopy has to look again.
  if (auto held = findHeld(test)) return held;
  return adoptCopy(SystemStores::find(SystemStores::all, test), log);
}

Ref<Certificate> SystemCerts::findCertificate(std::string_view serialHex, std::string_view issuerCnOrDn,
                                              LogBase& log) {
  return find(hasSerialAndIssuerText(serialHex, issuerCnOrDn), log);
}

Ref<Certificate> SystemCerts::findBySubjectKeyId(ByteView keyId, LogBase& log) {
  return find(hasSubjectKeyId(keyId), log);
}

Ref<Certificate> SystemCerts::findByEmailAddr(std::string_view address, LogBase& log) {
  const CertTest test = hasEmailAddress(address);
  if (auto held = findHeld(test)) return held;
  return adoptCopy(SystemStores::find(SystemStores::addressBooks, test), log);
}

Ref<Certificate> SystemCerts::findBySubjectOid(std::string_view oid, std::string_view value, LogBase& log) {
  const CertTest test = hasSubjectPart(oid, value);
  if (auto held = findHeld(test)) return held;
  return adoptCopy(SystemStores::find(SystemStores::people, test), log);
}

Ref<Certificate> SystemCerts::findBySubjectDN(std::string_view dnText, LogBase& log) {
  const CertTest test = hasSubjectDN(dnText);
  if (auto held = findHeld(test)) return held;
  // Activated roots come before the system stores.
  if (const auto root = TrustedRoots::getActivated()->findFirst(test)) return adoptCopy(root, log);
  return adoptCopy(SystemStores::find(SystemStores::all, test), log);
}

}  // namespace quorvan
