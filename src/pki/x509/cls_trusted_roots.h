#pragma once

#include "pki/x509/cert_repository.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsCert;
class ClsJavaKeyStore;
class ProgressMonitor;

// `TrustedRoots`: a collection of roots that a script can make the process's own, and the two process-wide
// switches of certificate checks.
class ClsTrustedRoots final : public ClsBase {
public:
  int get_NumCerts() const;
  bool get_RejectSelfSignedCerts() const;
  void put_RejectSelfSignedCerts(bool reject);
  bool get_TrustSystemCaRoots() const;
  void put_TrustSystemCaRoots(bool trust);

  bool Activate();
  bool AddCert(const ClsCert& cert);
  bool AddJavaKeyStore(const ClsJavaKeyStore& keyStore, ProgressEvent* events);
  bool Deactivate();
  Ref<ClsCert> GetCert(int index);
  bool LoadCaCertsPem(const XString& path, ProgressEvent* events);

  bool containsNameAndKey(const QuorvanX509& cert) const;

private:
  bool addTrustedRoot(const Certificate& cert, ProgressMonitor* monitor, LogBase& log);
  bool loadCaCertsPem(std::string_view text, ProgressMonitor* monitor, LogBase& log);
  void noteLateAdditions(size_t countBefore, LogBase& log) const;

  CertRepository m_roots;
  bool m_isActivated = false;  // and not deactivated since
};

}  // namespace quorvan
