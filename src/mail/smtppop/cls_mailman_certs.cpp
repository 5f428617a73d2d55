// The keys and certificates of this object's repository, where fetched messages are decrypted and verified
// and sent ones signed and encrypted.
#include "core/log_base.h"
#include "files/fs/file_sys.h"
#include "mail/smtppop/cls_mailman.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/system_certs.h"
#include "runtime/method_frame.h"

namespace quorvan {

bool ClsMailMan::AddPfxSourceData(ByteView pfx, const XString& password) {
  MethodFrame call{*this, "AddPfxSourceData"};
  return call.finish(static_cast<bool>(getSystemCerts().addPfxSource(pfx, password, call.log())));
}

bool ClsMailMan::AddPfxSourceFile(const XString& path, const XString& password) {
  MethodFrame call{*this, "AddPfxSourceFile"};
  const std::optional<DataBuffer> pfx = FileSys::readEntireFile(path, call.log());
  if (!pfx) return call.fail();
  return call.finish(static_cast<bool>(getSystemCerts().addPfxSource(pfx->view(), password, call.log())));
}

bool ClsMailMan::SetDecryptCert(ClsCert& cert) {
  MethodFrame call{*this, "SetDecryptCert"};
  const Ref<Certificate> certificate = cert.requireCertificate(call.log());
  if (!certificate) return call.fail();
  if (!certificate->hasPrivateKey(call.log())) return call.fail("The certificate has no private key.");
  getSystemCerts().addCertificate(certificate, call.log());
  return call.finish(true);
}

}  // namespace quorvan
