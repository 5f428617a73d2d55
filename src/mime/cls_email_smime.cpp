// What loading found of the S/MIME layers of the script's `Email`, and the keys it decrypts with.
#include "core/log_base.h"
#include "files/fs/file_sys.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/system_certs.h"
#include "runtime/method_frame.h"

namespace quorvan {

bool ClsEmail::get_SignaturesValid() const {
  return m_email && m_email->common()->m_signaturesValid;
}
bool ClsEmail::get_Decrypted() const {
  return m_email && m_email->common()->m_decrypted;
}
bool ClsEmail::get_ReceivedSigned() const {
  return m_email && m_email->common()->m_numSigned > 0;
}
bool ClsEmail::get_ReceivedEncrypted() const {
  return m_email && m_email->common()->m_numEncrypted > 0;
}

XString ClsEmail::get_SignedBy() const {
  if (!m_email || m_email->common()->m_signerCerts.empty()) return {};
  return XString{m_email->common()->m_signerCerts.front()->getSubjectCN()};
}

XString ClsEmail::get_EncryptedBy() const {
  if (!m_email || m_email->common()->m_encryptedForCerts.empty()) return {};
  return XString{m_email->common()->m_encryptedForCerts.front()->getSubjectCN()};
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

bool ClsEmail::AddPfxSourceData(ByteView pfx, const XString& password) {
  MethodFrame call{*this, "AddPfxSourceData"};
  return call.finish(static_cast<bool>(m_certs->addPfxSource(pfx, password, call.log())));
}

bool ClsEmail::AddPfxSourceFile(const XString& path, const XString& password) {
  MethodFrame call{*this, "AddPfxSourceFile"};
  auto pfx = FileSys::readEntireFile(path, call.log());
  if (!pfx) return call.fail();
  return call.finish(static_cast<bool>(m_certs->addPfxSource(pfx->view(), password, call.log())));
}

bool ClsEmail::SetDecryptCert(ClsCert& cert) {
  MethodFrame call{*this, "SetDecryptCert"};
  const Ref<Certificate> certificate = cert.requireCertificate(call.log());
  if (!certificate) return call.fail();
  if (!certificate->hasPrivateKey(call.log())) return call.fail("The certificate has no private key.");
  m_certs->addCertificate(certificate, call.log());
  return call.finish(true);
}

}  // namespace quorvan
