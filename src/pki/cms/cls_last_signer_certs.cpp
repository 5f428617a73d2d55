/*
 * Keeps the outcome of the latest verification and hands out its signers' certificates and signing
 * times by index.
 */
#include "pki/cms/cls_last_signer_certs.h"

namespace quorvan {

bool _clsLastSignerCerts::setLastSigningCertInfo(Verification outcome, LogBase& log) {
  LogContextExitor context{log, "setLastSigningCertInfo"};
  // The outcome is stored before the counts are logged, since they are read back from m_last.
  m_last = std::move(outcome);
  log.logDataLong("numCerts", get_NumSignerCerts());
  if (!getTstCerts().empty()) log.logDataLong("numTstCerts", std::ssize(getTstCerts()));
  return m_last.verified;
}

Ref<Certificate> _clsLastSignerCerts::getSignerCert(int index, LogBase& log) const {
  if (hasSigner(index)) return m_last.signers[index].cert;

  log.logDataLong("num_signer_certs", get_NumSignerCerts());
  return log.fail("Invalid index.", "index", index);
}

std::optional<int64_t> _clsLastSignerCerts::getSigningTime(int index, LogBase& log) const {
  log.logDataLong("index", index);
  if (!hasSigner(index)) {
    log.logError("Index out of range.");
    return std::nullopt;
  }

  // An absent time and a bad index both return nothing; only the logged message tells them apart.
  const std::optional<int64_t> time = m_last.signers[index].signingTime;
  if (!time) log.logError("No timestamp included in digital signature.");
  return time;
}

}  // namespace quorvan
