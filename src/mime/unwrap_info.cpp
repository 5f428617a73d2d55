#include "mime/unwrap_info.h"

namespace quorvan {

void UnwrapInfo::reset() {
  m_layerSeen = false;
  m_signaturesValid = true;
  m_decrypted = true;
  m_numSigned = 0;
  m_numEnveloped = 0;
  m_signerCerts.clear();
  m_signingTimes.clear();
  m_decryptCerts.clear();
}

void UnwrapInfo::recordSignedLayer(bool verified) {
  m_layerSeen = true;
  ++m_numSigned;
  if (!verified) m_signaturesValid = false;
}

void UnwrapInfo::addSigner(Ref<Certificate> cert, std::string signingTime) {
  m_signerCerts.push_back(std::move(cert));
  m_signingTimes.push_back(std::move(signingTime));
}

void UnwrapInfo::recordEnvelopedLayer(bool decrypted, Ref<Certificate> cert) {
  m_layerSeen = true;
  ++m_numEnveloped;
  if (!decrypted) m_decrypted = false;
  if (decrypted && cert) m_decryptCerts.push_back(std::move(cert));
}

}  // namespace quorvan
