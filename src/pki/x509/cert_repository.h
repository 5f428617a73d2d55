#pragma once

#include <functional>
#include <unordered_map>

#include "pki/x509/certificate.h"

namespace quorvan {

// What a search looks for. cert_tests.h has the common ones.
using CertTest = std::function<bool(const Certificate&)>;

// Certificates in the order of their adding, each held once and indexed by subject. It has no lock.
class CertRepository {
public:
  // Gives the object that is held, which for a certificate that was there already is the earlier one.
  Ref<Certificate> add(const Ref<Certificate>& cert);

  // The same, and the earlier one gains the newcomer's private key if it has none.
  Ref<Certificate> addWithKey(const Ref<Certificate>& cert, LogBase& log);

  CertRepository without(const QuorvanX509& cert) const;

  const CertList& certificates() const { return m_certs; }
  size_t size() const { return m_certs.size(); }
  bool isEmpty() const { return m_certs.empty(); }

  Ref<Certificate> findSame(const QuorvanX509& cert) const;
  Ref<Certificate> findFirst(const CertTest& test) const;
  Ref<Certificate> findPreferringValid(const CertTest& test) const;
  CertList findAll(const CertTest& test) const;

  // `matchKey` is that of a DistinguishedName.
  const CertList& withSubject(const std::string& matchKey) const;
  bool containsNameAndKey(const QuorvanX509& cert) const;

private:
  CertList m_certs;
  std::unordered_map<std::string_view, Ref<Certificate>> m_byDer;
  std::unordered_map<std::string_view, CertList> m_bySubject;
};

// Null for an index outside the list.
Ref<Certificate> getNthCert(const CertList& certs, int64_t index);

void appendCerts(CertList& to, const CertList& more);

}  // namespace quorvan
