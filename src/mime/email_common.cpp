/*
 * Copies the state that the parts of one e-mail share from one object into another, member by
 * member. A member added to the class reaches the copy only if it is also assigned here.
 */
#include "mime/email_common.h"

#include "pki/x509/system_certs.h"

namespace quorvan {

void _qvEmailCommon::copyFrom(const _qvEmailCommon& other) {
  if (&other == this) return;
  // The base class is left out of the assignments: the reference count belongs to the object and
  // its own holders, not to the message state.
  m_charset = other.m_charset;
  m_charsetNamedByBody = other.m_charsetNamedByBody;
  m_charsetChanged = other.m_charsetChanged;
  m_charsetChosen = other.m_charsetChosen;
  m_preferredCharset = other.m_preferredCharset;
  m_pop3MessageNumber = other.m_pop3MessageNumber;
  m_fetchUidl = other.m_fetchUidl;
  m_namesNoUidl = other.m_namesNoUidl;
  m_overwriteExisting = other.m_overwriteExisting;
  m_signaturesValid = other.m_signaturesValid;
  m_decrypted = other.m_decrypted;
  m_numSigned = other.m_numSigned;
  m_numEncrypted = other.m_numEncrypted;
  m_signerCerts = other.m_signerCerts;
  m_encryptedForCerts = other.m_encryptedForCerts;
  m_sendSigned = other.m_sendSigned;
  m_sendEncrypted = other.m_sendEncrypted;
  m_signingCert = other.m_signingCert;
  m_encryptCerts = other.m_encryptCerts;
  m_certs = other.m_certs;
}

}  // namespace quorvan
