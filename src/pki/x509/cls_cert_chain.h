#pragma once

#include "pki/x509/certificate.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsCert;
class ClsTrustedRoots;

// `CertChain`: certificates in order from an end entity towards its root.
class ClsCertChain final : public ClsBase {
public:
  enum class Reach { AsFarAsKnown, Root };

  explicit ClsCertChain(CertList certs = {}) : m_certs{std::move(certs)} {}

  // The chain of `cert`, root included, as the repository and the stores can supply it.
  static Ref<ClsCertChain> constructCertChain(const Ref<Certificate>& cert, SystemCerts& repository,
                                              Reach reach, LogBase& log);

  int get_NumCerts() const;
  int get_NumExpiredCerts() const;
  bool get_ReachesRoot() const;

  Ref<ClsCert> GetCert(int index);
  bool IsRootTrusted(const ClsTrustedRoots& roots);
  bool LoadX5C(const ClsJsonObject& json);
  bool VerifyCertSignatures();

  CertList getCertificates() const;

private:
  CertList m_certs;
};

// Appends the certificates of the object's "x5c" array. Those before a bad one stay.
[[nodiscard]] bool loadX5C(const ClsJsonObject& json, CertList& chain, LogBase& log);

void logCertChain(const CertList& chain, LogBase& log);

// Records each certificate under `prefix`.clientCertChain[i] of the log's last JSON data.
void addToLastJsonData(const CertList& chain, std::string_view prefix, LogBase& log);

}  // namespace quorvan
