// Encryption and decryption when `CryptAlgorithm` is "pki".
#include "pki/cms/cms_oids.h"
#include "pki/cms/enveloped_data_writer.h"
#include "pki/cms/pkcs7.h"
#include "pki/crypt2/cls_crypt2.h"

namespace quorvan {

// Seals data into PKCS7 enveloped messages for the certificates in m_encryptCerts and opens such
// messages again. Decryption takes one of two ways: with a chosen certificate it uses the key from
// getDecryptKey, and without one it searches getSystemCerts(). The certificate that opened the
// message is kept in m_lastDecryptCert.
ClsCrypt2::Bytes ClsCrypt2::encryptPki(ByteView in, LogBase& log) const {
  LogContextExitor context{log, "encryptPki"};
  if (m_encryptCerts.empty()) return log.fail("No encryption certificates were specified.");

  auto keyTransport = RsaEncryptionPadding::pkcs1();
  if (m_oaepPadding) {
    const std::optional<HashId> hash = m_oaepHash.id(log);
    // The second lookup runs only if the first succeeded, so testing mgfHash alone also proves
    // that *hash is valid.
    const std::optional<HashId> mgfHash = hash ? m_oaepMgfHash.id(log) : std::nullopt;
    if (!mgfHash) return std::nullopt;
    keyTransport = RsaEncryptionPadding::oaep(*hash, *mgfHash);
  }
  return createPkcs7Enveloped(in, {m_encryptCerts, m_pkcs7Cipher, m_settings.keyLength, keyTransport}, log);
}

ClsCrypt2::Bytes ClsCrypt2::decryptPkcs7(ByteView in, LogBase& log) {
  LogContextExitor context{log, "decryptPkcs7"};
  // Cleared first, so that a failed call does not leave the certificate of an earlier decryption
  // behind.
  m_lastDecryptCert = nullptr;

  const auto key = m_decryptCert ? getDecryptKey(log) : nullptr;
  // A chosen certificate without a key ends the call. There is no falling back to the search of
  // the system certificates.
  if (m_decryptCert && !key) return log.fail("Certificate does not have a private key installed.");

  auto message = Pkcs7::loadPkcs7Der(in, oids::envelopedData, log);
  if (!message) return log.fail("Not PKCS7 DER");
  message->logContentType(log);
  // A message that carries plain data gives it back as it is; nothing is decrypted and
  // m_lastDecryptCert stays null.
  if (ContentOctets* data = message->getData()) return data->take();

  const Pkcs7_EnvelopedData* envelope = message->getEnvelopedData();
  if (!envelope) return log.fail("Not enveloped (encrypted) data.");

  if (!key) log.logInfo("Will search for matching PFX and pre-installed certificates for PKCS7 unenvelope.");
  auto opened = key ? envelope->unEnvelope2(m_decryptCert, *key, log)
                    : envelope->unEnvelopeEncrypted(getSystemCerts(), log);
  if (!opened) return log.fail("Failed to unenvelope PKCS7 message");

  m_lastDecryptCert = opened->recipient;
  return std::move(opened->content);
}

// Needs m_decryptCert to be set, which decryptPkcs7 tests before the call. A key given beforehand
// wins over the one found through the certificate.
std::shared_ptr<const _qvPublicKey> ClsCrypt2::getDecryptKey(LogBase& log) {
  log.logInfo("Using specific decrypt certificate.");
  log.logData("certSerialNumber", m_decryptCert->getSerialNumber());
  log.logData("certIssuerCN", m_decryptCert->getIssuerCN());
  log.logInfo(m_decryptKey ? "Using pre-specified private key." : "Getting pre-installed private key.");
  return m_decryptKey ? m_decryptKey : withKnownKey(m_decryptCert, log)->getKeyForUse(log);
}

}  // namespace quorvan
