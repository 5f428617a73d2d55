// What loading found of the S/MIME layers of the script's `Email`, and the keys it decrypts with.
#include "core/ascii.h"
#include "core/log_base.h"
#include "crypto/pubkey/rsa.h"
#include "files/fs/file_sys.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "pki/cms/content_cipher.h"
#include "pki/keys/cls_private_key.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "pki/x509/cls_xml_cert_vault.h"
#include "pki/x509/system_certs.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// The values of the subject's attributes alone, as "Ann, Example Ltd, GB".
std::string subjectValues(const Certificate& cert) {
  return cert.subject().toValuesString();
}

}  // namespace

// The four getters here report what loading recorded in the email's common data and check nothing
// again. An object without an internal email answers false, since the null test comes before
// common() is reached.
bool ClsEmail::get_SignaturesValid() const {
  return m_email && m_email->common()->m_signaturesValid;
}
bool ClsEmail::get_Decrypted() const {
  return m_email && m_email->common()->m_decrypted;
}
// The answer comes from the count of signed layers alone, so it does not depend on
// m_signaturesValid: a count of 1 gives true whatever get_SignaturesValid says.
bool ClsEmail::get_ReceivedSigned() const {
  return m_email && m_email->common()->m_numSigned > 0;
}
bool ClsEmail::get_ReceivedEncrypted() const {
  return m_email && m_email->common()->m_numEncrypted > 0;
}

// Names only the first signer, even where several are held. No email and no signer both give an
// empty string, with nothing logged; GetSignedByCert fails in the same cases.
XString ClsEmail::get_SignedBy() const {
  if (!m_email || m_email->common()->m_signerCerts.empty()) return {};
  return XString{subjectValues(*m_email->common()->m_signerCerts.front())};
}

// Reads the first entry of m_encryptedForCerts, which belongs to the received message. The
// recipients for sending are another list, m_encryptCerts.
XString ClsEmail::get_EncryptedBy() const {
  if (!m_email || m_email->common()->m_encryptedForCerts.empty()) return {};
  return XString{subjectValues(*m_email->common()->m_encryptedForCerts.front())};
}

Ref<ClsCert> ClsEmail::GetSignedByCert() {
  MethodFrame call{*this, "GetSignedByCert"};
  if (!m_email || m_email->common()->m_signerCerts.empty()) return call.fail("No signer certificate.");
  return call.finish(ClsCert::createFromCert(m_email->common()->m_signerCerts.front(), call.log()));
}

Ref<ClsCert> ClsEmail::GetEncryptedByCert() {
  MethodFrame call{*this, "GetEncryptedByCert"};
  if (!m_email || m_email->common()->m_encryptedForCerts.empty())
    return call.fail("The message was not decrypted.");
  return call.finish(ClsCert::createFromCert(m_email->common()->m_encryptedForCerts.front(), call.log()));
}

// The source goes into m_certs and not into the internal email, so this works without a loaded
// message.
bool ClsEmail::AddPfxSourceData(ByteView pfx, const XString& password) {
  MethodFrame call{*this, "AddPfxSourceData"};
  return call.finish(static_cast<bool>(m_certs->addPfxSource(pfx, password, call.log())));
}

bool ClsEmail::AddPfxSourceFile(const XString& path, const XString& password) {
  MethodFrame call{*this, "AddPfxSourceFile"};
  auto pfx = FileSys::readEntireFile(path, call.log());
  // A file that cannot be read ends the call here, before m_certs is touched.
  if (!pfx) return call.fail();
  return call.finish(static_cast<bool>(m_certs->addPfxSource(pfx->view(), password, call.log())));
}

bool ClsEmail::SetDecryptCert(ClsCert& cert) {
  MethodFrame call{*this, "SetDecryptCert"};
  const Ref<Certificate> certificate = cert.requireCertificate(call.log());
  if (!certificate) return call.fail();
  // Tested before the certificate is added, so one that brings no key to decrypt with leaves
  // m_certs as it was.
  if (!certificate->hasPrivateKey(call.log())) return call.fail("The certificate has no private key.");
  m_certs->addCertificate(certificate, call.log());
  return call.finish(true);
}

// Sending.

bool ClsEmail::get_SendSigned() const {
  return m_email && m_email->common()->m_sendSigned;
}

// Without an internal email the value is dropped silently, and get_SendSigned goes on answering
// false.
void ClsEmail::put_SendSigned(bool sign) {
  if (m_email) m_email->common()->m_sendSigned = sign;
}

bool ClsEmail::get_SendEncrypted() const {
  return m_email && m_email->common()->m_sendEncrypted;
}

void ClsEmail::put_SendEncrypted(bool encrypt) {
  if (m_email) m_email->common()->m_sendEncrypted = encrypt;
}

// Either flag is enough. createReport asks this before it copies the flags, certificates and
// choices of this email to a notice that carries the whole message.
bool ClsEmail::securedWhenSent() const {
  return get_SendSigned() || get_SendEncrypted();
}

Refusal ClsEmail::put_SigningAlg(const XString& name) {
  // Three outcomes: no value for a name that is not known, true for PSS, false for the other RSA
  // scheme. The optional must be tested before it is read, because a known name can also give
  // false.
  const std::optional<bool> pss = rsaSchemeIsPss(name.view());
  if (!pss) return {rsaSchemeRefusal()};
  m_usePss = *pss;
  return {};
}

// The name is made from the stored cipher id, not kept as the caller wrote it.
XString ClsEmail::get_Pkcs7CryptAlg() const {
  return XString{std::string{envelopeCipherName(m_cipher)}};
}

// The names that Crypt2 and Mime take: a cipher that no envelope is written with fails where it is set.
Refusal ClsEmail::put_Pkcs7CryptAlg(const XString& name) {
  const std::optional<CipherId> cipher = envelopeCipherNamed(name);
  // Returning here, before the lock and the assignment, keeps the cipher that was set earlier.
  if (!cipher) return {"it is not a cipher that envelopes are written with. " + envelopeCipherNamesText()};

  CritSecExitor lock{*this};
  m_cipher = *cipher;
  return {};
}

bool ClsEmail::SetSigningCert(ClsCert& cert) {
  MethodFrame call{*this, "SetSigningCert"};
  if (!m_email) return call.fail("No internal email object");
  const Ref<Certificate> certificate = cert.requireCertificate(call.log());
  if (!certificate) return call.fail();
  // The certificates that came with the caller's object join m_certs too, beside the signing
  // certificate itself.
  mergeCerts(cert, call.log());
  // What is kept is the reference that m_certs returns, not the one passed in.
  m_email->common()->m_signingCert = m_certs->addCertificate(certificate, call.log());
  return call.finish(true);
}

// A key that is not the certificate's fails, and the signing certificate stays as it was.
bool ClsEmail::SetSigningCert2(ClsCert& cert, ClsPrivateKey& key) {
  MethodFrame call{*this, "SetSigningCert2"};
  if (!m_email) return call.fail("No internal email object");
  if (!key.key().isPrivateKey()) return call.fail("Invalid private key.");
  // The key is given to the caller's own certificate object, and the certificate is then read back
  // from it below. The order matters: the certificate stored for signing is the one taken after
  // the key was accepted.
  if (!cert.setPrivateKey(key.key(), call.log())) return call.fail();
  mergeCerts(cert, call.log());
  m_email->common()->m_signingCert = m_certs->addCertificate(cert.getCertificate(), call.log());
  return call.finish(true);
}

Ref<ClsCert> ClsEmail::GetSigningCert() {
  MethodFrame call{*this, "GetSigningCert"};
  if (!m_email) return call.fail("No internal email object");
  const Ref<Certificate>& cert = m_email->common()->m_signingCert;
  if (!cert) return call.fail("No signing certificate has been set for this email.");
  return call.finish(ClsCert::createFromCert(cert, call.log(), m_certs.get()));
}

// Appends and does not look for duplicates, so adding the same certificate twice lists it twice.
// SetEncryptCert replaces the list instead.
bool ClsEmail::AddEncryptCert(ClsCert& cert) {
  MethodFrame call{*this, "AddEncryptCert"};
  if (!m_email) return call.fail("No internal email object");
  const Ref<Certificate> certificate = cert.requireCertificate(call.log());
  if (!certificate) return call.fail();
  mergeCerts(cert, call.log());
  m_email->common()->m_encryptCerts.push_back(certificate);
  return call.finish(true);
}

// Empties the recipient list only; the choice made with put_SendEncrypted stays.
void ClsEmail::ClearEncryptCerts() {
  if (m_email) m_email->common()->m_encryptCerts.clear();
}

// The recipient list becomes this one certificate.
bool ClsEmail::SetEncryptCert(ClsCert& cert) {
  MethodFrame call{*this, "SetEncryptCert"};
  if (!m_email) return call.fail("No internal email object");
  mergeCerts(cert, call.log());
  // Recipients added earlier go first: after AddEncryptCert with A and B, setting C leaves a list
  // of C alone.
  m_email->common()->m_encryptCerts.clear();
  if (const Ref<Certificate> certificate = cert.getCertificate()) {
    call.log().logData("DN", certificate->subject().toDnString());
    m_email->common()->m_encryptCerts.push_back(certificate);
  }
  return call.finish(true);
}

Ref<ClsCert> ClsEmail::GetEncryptCert() {
  MethodFrame call{*this, "GetEncryptCert"};
  if (!m_email) return call.fail("No internal email object");
  const CertList& certs = m_email->common()->m_encryptCerts;
  if (certs.empty()) return call.fail("No encrypt certificate has been set for this email.");
  // Only the first recipient is returned: with A and then B added, this gives A.
  return call.finish(ClsCert::createFromCert(certs.front(), call.log(), m_certs.get()));
}

// Only a key that belongs to the certificate is kept.
bool ClsEmail::SetDecryptCert2(ClsCert& cert, ClsPrivateKey& key) {
  MethodFrame call{*this, "SetDecryptCert2"};
  if (!key.key().isPrivateKey()) return call.fail("Invalid private key.");
  if (!cert.setPrivateKey(key.key(), call.log())) return call.fail();
  // Reached only once the key was accepted, so a refused pair adds nothing to m_certs.
  m_certs->addCertificate(cert.getCertificate(), call.log());
  mergeCerts(cert, call.log());
  return call.finish(true);
}

Ref<ClsCert> ClsEmail::FindIssuer(ClsCert& cert) {
  MethodFrame call{*this, "FindIssuer"};
  if (!m_email) return call.fail("No internal email object");
  const Ref<Certificate> certificate = cert.requireCertificate(call.log());
  if (!certificate) return call.fail();
  // Merged before the search, so that an issuer that came with the caller's object can be found.
  // The merged certificates stay in m_certs after the call.
  mergeCerts(cert, call.log());
  const Ref<Certificate> issuer = m_certs->sysCertsFindIssuer(*certificate, call.log());
  if (!issuer) return call.fail("The issuer was not found.");
  return call.finish(ClsCert::createFromCert(issuer, call.log(), m_certs.get()));
}

// The chain of the first signer, which must reach a root.
Ref<ClsCertChain> ClsEmail::GetSignedByCertChain() {
  MethodFrame call{*this, "GetSignedByCertChain"};
  if (!m_email || m_email->common()->m_signerCerts.empty()) return call.fail("No signer certificate.");
  // The chain is built with m_certs, so certificates added before, as by UseCertVault, are there
  // to complete it.
  Ref<ClsCertChain> chain = ClsCertChain::constructCertChain(m_email->common()->m_signerCerts.front(),
                                                             *m_certs, ClsCertChain::Reach::Root, call.log());
  if (!chain) return call.fail("Failed to construct certificate chain.");
  return call.finish(chain);
}

// Adds to the store that FindIssuer and GetSignedByCertChain search, so it has to be called before
// them to have an effect on their results.
bool ClsEmail::UseCertVault(ClsXmlCertVault& vault) {
  MethodFrame call{*this, "UseCertVault"};
  return call.finish(vault.addTo(*m_certs, call.log()));
}

// Goes one way: the certificates of the caller's object are merged into this email's store.
void ClsEmail::mergeCerts(ClsCert& cert, LogBase& log) {
  m_certs->mergeSysCerts(cert.getSystemCerts(), log);
}

void ClsEmail::put_UncommonOptions(const XString& options) {
  ClsBase::put_UncommonOptions(options);
  // Found anywhere in the text and in either case, so "no_format_flowed" within a longer list
  // counts. Options that lack it set the flag back to false.
  const bool noFlowed = containsSubstringNoCase(options, "NO_FORMAT_FLOWED");
  // A static member, not a field of this email, so the setting reaches beyond this object.
  _qvContentType::noFormatFlowed = noFlowed;
  LightFrame call{*this, "put_UncommonOptions"};
  // The header already held was made before the flag was set, so it is made again. This has to
  // follow the assignment above.
  if (noFlowed && m_email) m_email->refreshContentTypeHeader(call.log());
}

}  // namespace quorvan
