#pragma once

#include "pki/x509/cert_repository.h"

namespace quorvan {

// The certificates that an API object has met, with their keys: where issuers, signers and recipients are
// looked up. Objects that come from one another share it, on any thread. A finder that misses goes on to the
// certificate stores and keeps what it finds there. Being in here makes no certificate trusted.
class SystemCerts final : public RefCountedObject {
public:
  // Gives the object that is held. One that was there already stays, and gains the newcomer's private key.
  Ref<Certificate> addCertificate(const Ref<Certificate>& cert, LogBase& log);
  void addCertificates(const CertList& certs, LogBase& log);
  [[nodiscard]] bool addCertDer(ByteView der, LogBase& log);

  // Adds the certificates of a PFX with their keys. Gives the first that has a key, or else the first.
  Ref<Certificate> addPfxSource(ByteView pfx, std::string_view password, LogBase& log);

  void mergeSysCerts(const SystemCerts& other, LogBase& log) {
    addCertificates(other.getCertificates(), log);
  }

  CertList getCertificates() const;

  // Among several matches, one with an attached key comes first, and in a store one that is in date.
  Ref<Certificate> find(const CertTest& test, LogBase& log);
  Ref<Certificate> findCertificate(std::string_view serialHex, std::string_view issuerCnOrDn, LogBase& log);
  Ref<Certificate> findBySubjectKeyId(ByteView keyId, LogBase& log);
  Ref<Certificate> findByEmailAddr(std::string_view address, LogBase& log);
  Ref<Certificate> findBySubjectOid(std::string_view oid, std::string_view value, LogBase& log);

  // Also looks among the activated roots.
  Ref<Certificate> findBySubjectDN(std::string_view dnText, LogBase& log);

  // What is held under a subject's match key.
  CertList withSubject(const std::string& matchKey) const;

  // The best candidate: one whose name matches and whose key verifies, if there is any. Null for a
  // self-issued certificate.
  Ref<Certificate> sysCertsFindIssuer(const Certificate& cert, LogBase& log);

  struct ChainOptions {
    bool includeRoot = true;
    bool verifySignatures = false;
  };

  struct Chain {
    CertList certs;
    bool reachedRoot = false;
  };

  // Follows issuers as far as they are found, for a chain to show or to send. It decides nothing about trust:
  // that is `validateCertPath`. Fails for a loop, an absurd length or, if asked, a bad signature.
  std::optional<Chain> buildCertChain(const Ref<Certificate>& start, ChainOptions options, LogBase& log);

private:
  Ref<Certificate> findHeld(const CertTest& test) const;
  Ref<Certificate> adoptCopy(const Ref<Certificate>& shared, LogBase& log);

  CertRepository m_repository;
};

// The base of the API classes that have a repository. The owner's lock guards the pointer.
class SystemCertsHolder {
public:
  SystemCerts& getSystemCerts() const { return *m_systemCerts; }

  // From now on both holders use the same repository.
  void setSystemCerts(SystemCerts& shared) { m_systemCerts = Ref<SystemCerts>{&shared}; }
  void resetSysCerts() { m_systemCerts = makeRef<SystemCerts>(); }

  void mergeSysCerts(const SystemCertsHolder& other, LogBase& log) {
    m_systemCerts->mergeSysCerts(other.getSystemCerts(), log);
  }

private:
  Ref<SystemCerts> m_systemCerts = makeRef<SystemCerts>();
};

}  // namespace quorvan
