#include "js/frame/module.h"
#include "pki/stores/cls_cert_store.h"
#include "pki/x509/cls_cert.h"

namespace quorvan::js {

void defineCertStore(Module& module) {
  using C = ClsCertStore;
  module.plainClass<C>("CertStore")
      .logProperties()
      .property("NumCertificates", &C::get_NumCertificates)
      .property("SmartCardPin", &C::get_SmartCardPin, &C::put_SmartCardPin)
      .object("FindCertByRfc822Name", &C::FindCertByRfc822Name, {"emailAddress"})
      .object("FindCertBySerial", &C::FindCertBySerial, {"serialNumber"})
      .object("FindCertBySha1Thumbprint", &C::FindCertBySha1Thumbprint, {"thumbprint"})
      .object("FindCertBySubject", &C::FindCertBySubject, {"subject"})
      .object("FindCertBySubjectCN", &C::FindCertBySubjectCN, {"commonName"})
      .object("FindCertBySubjectE", &C::FindCertBySubjectE, {"emailAddress"})
      .object("FindCertBySubjectO", &C::FindCertBySubjectO, {"organization"})
      .object("GetCertificate", &C::GetCertificate, {"index"})
      .status("LoadPemFile", &C::LoadPemFile, {"path"})
      .status("LoadPemStr", &C::LoadPemStr, {"pem"})
      .status("LoadPfxData", &C::LoadPfxData, {"data", "password"})
      .status("LoadPfxFile", &C::LoadPfxFile, {"path", "password"});
}

}  // namespace quorvan::js
