#pragma once

#include <string>
#include <vector>

#include "core/ref_counted_object.h"
#include "pki/x509/certificate.h"

namespace quorvan {

// What unwrapping the S/MIME layers of a message found: how many layers of each kind, whether every signature
// verified and every decryption succeeded, and the certificates involved.
struct UnwrapInfo {
  // What to unwrap.
  bool m_stopAtMixed =
      true;  // Attached signed or encrypted messages inside multipart/mixed stay as they are.
  bool m_leaveEnveloped = false;
  bool m_leaveSigned = false;

  // What was found.
  bool m_layerSeen = false;
  bool m_signaturesValid = true;
  bool m_decrypted = true;
  unsigned m_numSigned = 0;
  unsigned m_numEnveloped = 0;
  CertList m_signerCerts;
  std::vector<std::string> m_signingTimes;  // One for each signer; empty when it gives none.
  CertList m_decryptCerts;

  // Back to what nothing unwrapped gives, keeping what to unwrap.
  void reset();

  // A failure is never undone by a later layer.
  void recordSignedLayer(bool verified);
  void addSigner(Ref<Certificate> cert, std::string signingTime);
  void recordEnvelopedLayer(bool decrypted, Ref<Certificate> cert);

  // A message is validly signed only when it has a signature, and every one verified.
  bool hasValidSignatures() const { return m_numSigned > 0 && m_signaturesValid; }
  bool allDecrypted() const { return m_numEnveloped == 0 || m_decrypted; }
};

}  // namespace quorvan
