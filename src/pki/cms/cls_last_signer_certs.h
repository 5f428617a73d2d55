#pragma once

#include "pki/cms/verification.h"

namespace quorvan {

// The base of the API classes that remember who made the signature that they verified last. The owner's lock
// guards it.
class _clsLastSignerCerts {
public:
  int get_NumSignerCerts() const { return static_cast<int>(m_last.signers.size()); }

protected:
  void clearLastSigningCertInfo() { m_last = {}; }

  // Says whether the message verified.
  bool setLastSigningCertInfo(Verification outcome, LogBase& log);

  Ref<Certificate> getSignerCert(int index, LogBase& log) const;
  std::optional<int64_t> getSigningTime(int index, LogBase& log) const;
  const CertList& getTstCerts() const { return m_last.timestampCerts; }

private:
  bool hasSigner(int index) const { return index >= 0 && index < get_NumSignerCerts(); }

  Verification m_last;
};

}  // namespace quorvan
