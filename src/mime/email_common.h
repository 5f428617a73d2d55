#pragma once

#include <string>

#include "core/ref_counted_object.h"
#include "pki/x509/certificate.h"
#include "text/convert/charset.h"

namespace quorvan {

class SystemCerts;

// What the parts of one e-mail share: the charset that text goes out in, the S/MIME results of loading, and
// what sending is to do.
class _qvEmailCommon : public RefCountedObject {
public:
  // A copy that shares the certificates but nothing else.
  void copyFrom(const _qvEmailCommon& other);

  _qvCharset m_charset;  // No code page until a text needs one.
  // The charset was named for a body set from bytes, not by the caller nor by other text: a later body set
  // from bytes names it again.
  bool m_charsetNamedByBody = false;
  // The caller changed the charset since the message was loaded: its received text goes out in it too.
  bool m_charsetChanged = false;
  // The caller set the charset since the message was loaded, to any name: received 8-bit header fields are
  // made in it, rather than kept in their bytes.
  bool m_charsetChosen = false;
  std::string m_preferredCharset;
  int m_pop3MessageNumber = -1;
  // The UIDL that a POP3 fetch got the message under: the message's UIDL whatever fields are later added or
  // removed. Empty for a message loaded from text, whose header alone names its UIDL.
  std::string m_fetchUidl;
  // A message taken out of another (an attached message, a digest's entry): no fetch got it, so it names no
  // UIDL, whatever UIDL fields its sender wrote into it.
  bool m_namesNoUidl = false;
  bool m_overwriteExisting = true;

  // What loading found. A message is validly signed only when it had a signature and every one verified.
  bool m_signaturesValid = false;
  bool m_decrypted = false;
  int m_numSigned = 0;
  int m_numEncrypted = 0;
  CertList m_signerCerts;
  CertList m_encryptedForCerts;

  // Where loading looks for the keys that decrypt and the certificates that verify; none gives an empty one.
  Ref<SystemCerts> m_certs;

  bool m_sendSigned = false;
  bool m_sendEncrypted = false;
  Ref<Certificate> m_signingCert;
  CertList m_encryptCerts;
};

}  // namespace quorvan
