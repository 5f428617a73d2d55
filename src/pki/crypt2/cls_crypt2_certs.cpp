// The certificates and keys with which the object signs, verifies, encrypts and decrypts.
#include "files/fs/file_sys.h"
#include "pki/crypt2/cls_crypt2.h"
#include "pki/keys/cls_private_key.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_xml_cert_vault.h"
#include "runtime/method_frame.h"

namespace quorvan {

bool ClsCrypt2::AddSigningCert(const ClsCert& cert) {
  MethodFrame call{*this, "AddSigningCert"};
  return call.finish(addSigningCert(cert, call.log()));
}

bool ClsCrypt2::SetSigningCert(const ClsCert& cert) {
  MethodFrame call{*this, "SetSigningCert"};
  // Cleared before the new certificate is examined, so a failure leaves an empty list and not the
  // previous signer.
  m_signingCerts.clear();
  return call.finish(addSigningCert(cert, call.log()));
}

bool ClsCrypt2::SetSigningCert2(ClsCert& cert, const ClsPrivateKey& key) {
  MethodFrame call{*this, "SetSigningCert2"};
  m_signingCerts.clear();
  // The key has to be attached first: `addSigningCert` looks for it on the certificate. If
  // attaching fails, `&&` stops there and nothing is added.
  return call.finish(cert.setPrivateKey(key.key(), call.log()) && addSigningCert(cert, call.log()));
}

void ClsCrypt2::ClearSigningCerts() {
  // The lock keeps the list from changing under a method that is running on another thread.
  CritSecExitor lock{*this};
  m_signingCerts.clear();
}

bool ClsCrypt2::SetVerifyCert(const ClsCert& cert) {
  MethodFrame call{*this, "SetVerifyCert"};
  // Stores no certificate in a member. What remains of the call is what `adoptCert` merges into
  // this object's certificates.
  return call.finish(static_cast<bool>(adoptCert(cert, call.log())));
}

Attempt ClsCrypt2::AddEncryptCert(const ClsCert& cert) {
  MethodFrame call{*this, "AddEncryptCert"};
  return {.succeeded = call.finish(addEncryptCert(cert, call.log()))};
}

bool ClsCrypt2::SetEncryptCert(const ClsCert& cert) {
  MethodFrame call{*this, "SetEncryptCert"};
  // As with the signing list, a certificate that can't be adopted leaves no earlier one in place.
  m_encryptCerts.clear();
  return call.finish(addEncryptCert(cert, call.log()));
}

void ClsCrypt2::ClearEncryptCerts() {
  CritSecExitor lock{*this};
  m_encryptCerts.clear();
}

bool ClsCrypt2::SetDecryptCert(const ClsCert& cert) {
  MethodFrame call{*this, "SetDecryptCert"};
  return call.finish(setDecryptCert(cert, call.log()));
}

bool ClsCrypt2::SetDecryptCert2(const ClsCert& cert, const ClsPrivateKey& key) {
  MethodFrame call{*this, "SetDecryptCert2"};
  if (!setDecryptCert(cert, call.log())) return call.fail();
  if (!key.key().isPrivateKey()) return call.fail("The private key is empty.");

  // Must follow `setDecryptCert`, which resets `m_decryptKey`; in the other order the key would be
  // lost again.
  m_decryptKey = std::make_shared<const _qvPublicKey>(key.key());
  return call.finish(true);
}

void ClsCrypt2::dropDecryptCert() {
  const CritSecExitor lock{*this};
  m_decryptKey = nullptr;
  m_decryptCert = nullptr;
}

Ref<ClsCert> ClsCrypt2::GetDecryptCert() {
  MethodFrame call{*this, "GetDecryptCert"};
  // The object's certificate store goes along so that the returned certificate can draw on the
  // issuers known here.
  return call.finish(ClsCert::createFromCert(m_lastDecryptCert, call.log(), &getSystemCerts()));
}

bool ClsCrypt2::AddPfxSourceData(ByteView pfxData, const XString& password) {
  MethodFrame call{*this, "AddPfxSourceData"};
  return call.finish(static_cast<bool>(getSystemCerts().addPfxSource(pfxData, password, call.log())));
}

bool ClsCrypt2::AddPfxSourceFile(const XString& pfxPath, const XString& password) {
  MethodFrame call{*this, "AddPfxSourceFile"};
  const Bytes pfx = FileSys::readEntireFile(pfxPath, call.log());
  // An unreadable file gives an empty optional, and `&&` then stops before it is dereferenced.
  return call.finish(pfx && getSystemCerts().addPfxSource(*pfx, password, call.log()));
}

bool ClsCrypt2::UseCertVault(const ClsXmlCertVault& vault) {
  MethodFrame call{*this, "UseCertVault"};
  return call.finish(vault.addTo(getSystemCerts(), call.log()));
}

// The certificate, whose issuers this object knows from now on.
Ref<Certificate> ClsCrypt2::adoptCert(const ClsCert& cert, LogBase& log) {
  // Runs before the null check, so the issuers are merged even when the call then fails for lack
  // of a certificate.
  mergeSysCerts(cert, log);
  Ref<Certificate> certificate = cert.getCertificate();
  if (!certificate) return log.fail("No certificate");

  log.logData("SubjectDN", certificate->getSubjectDN());
  log.logData("SerialNumber", certificate->getSerialNumber());
  return certificate;
}

bool ClsCrypt2::addSigningCert(const ClsCert& cert, LogBase& log) {
  const Ref<Certificate> certificate = adoptCert(cert, log);
  if (!certificate) return false;

  // A missing key is only logged and the certificate is still added, because the key may be known
  // from a PFX source or a vault, where `withKnownKey` can find it.
  if (!certificate->hasPrivateKey(log)) log.logInfo("Certificate may not have a private key.");
  m_signingCerts.push_back(certificate);
  return true;
}

bool ClsCrypt2::addEncryptCert(const ClsCert& cert, LogBase& log) {
  const Ref<Certificate> certificate = adoptCert(cert, log);
  if (certificate) m_encryptCerts.push_back(certificate);
  return static_cast<bool>(certificate);
}

bool ClsCrypt2::setDecryptCert(const ClsCert& cert, LogBase& log) {
  // The old key belonged to the previous certificate. Dropping it first keeps it from being paired
  // with the new one, whether or not that is adopted.
  m_decryptKey = nullptr;
  m_decryptCert = adoptCert(cert, log);
  return static_cast<bool>(m_decryptCert);
}

// The repository's object for the same certificate has the key when that came from a PFX source or a vault.
Ref<Certificate> ClsCrypt2::withKnownKey(const Ref<Certificate>& cert, LogBase& log) {
  // A certificate that already carries a key is returned as it is; otherwise the store's object
  // takes its place, which may still have no key.
  return cert->getAttachedKey() ? cert : getSystemCerts().addCertificate(cert, log);
}

}  // namespace quorvan
