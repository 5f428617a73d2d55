#include "pki/x509/cert_repository.h"

#include <algorithm>

namespace quorvan {

Ref<Certificate> CertRepository::add(const Ref<Certificate>& cert) {
  const auto [entry, isNew] = m_byDer.try_emplace(asText(cert->getDer()), cert);
  if (isNew) {
    m_certs.push_back(cert);
    m_bySubject[cert->subjectMatchKey()].push_back(cert);
  }
  return entry->second;
}

Ref<Certificate> CertRepository::addWithKey(const Ref<Certificate>& cert, LogBase& log) {
  Ref<Certificate> held = add(cert);
  if (const auto key = cert->getAttachedKey(); key && !held->getAttachedKey()) {
    log.logInfo("Adding the private key to the cached cert.");
    held->setPrivateKey(*key);
  }
  return held;
}

CertRepository CertRepository::without(const QuorvanX509& cert) const {
  CertRepository rest;
  for (const auto& held : m_certs) {
    if (!held->isSameAs(cert)) rest.add(held);
  }
  return rest;
}

Ref<Certificate> CertRepository::findSame(const QuorvanX509& cert) const {
  const auto entry = m_byDer.find(asText(cert.getDer()));
  return entry == m_byDer.end() ? nullptr : entry->second;
}

Ref<Certificate> CertRepository::findFirst(const CertTest& test) const {
  const auto found = std::ranges::find_if(m_certs, [&](const auto& cert) { return test(*cert); });
  return found == m_certs.end() ? nullptr : *found;
}

Ref<Certificate> CertRepository::findPreferringValid(const CertTest& test) const {
  const CertList matches = findAll(test);
  const auto valid = std::ranges::find_if(matches, [](const auto& cert) { return !cert->isExpired(); });
  return valid != matches.end() ? *valid : getNthCert(matches, 0);
}

CertList CertRepository::findAll(const CertTest& test) const {
  CertList matches;
  std::ranges::copy_if(m_certs, std::back_inserter(matches), [&](const auto& cert) { return test(*cert); });
  return matches;
}

const CertList& CertRepository::withSubject(const std::string& matchKey) const {
  static const CertList none;
  const auto entry = m_bySubject.find(matchKey);
  return entry == m_bySubject.end() ? none : entry->second;
}

bool CertRepository::containsNameAndKey(const QuorvanX509& cert) const {
  return std::ranges::any_of(withSubject(cert.subjectMatchKey()),
                             [&](const auto& held) { return held->hasSameNameAndKey(cert); });
}

Ref<Certificate> getNthCert(const CertList& certs, int64_t index) {
  return index >= 0 && index < std::ssize(certs) ? certs[static_cast<size_t>(index)] : nullptr;
}

void appendCerts(CertList& to, const CertList& more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace quorvan
