#include "js/frame/module.h"
#include "pki/keystores/cls_pfx.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "pki/x509/cls_xml_cert_vault.h"

namespace quorvan::js {

void defineXmlCertVault(Module& module) {
  using C = ClsXmlCertVault;
  module.plainClass<C>("XmlCertVault")
      .logProperties()
      .property("MasterPassword", &C::get_MasterPassword, &C::put_MasterPassword)
      .status("AddCert", &C::AddCert, {"cert"})
      .status("AddCertBinary", &C::AddCertBinary, {"data"})
      .status("AddCertChain", &C::AddCertChain, {"chain"})
      .status("AddCertEncoded", &C::AddCertEncoded, {"encodedCert", "encoding"})
      .status("AddCertFile", &C::AddCertFile, {"path"})
      .status("AddCertString", &C::AddCertString, {"text"})
      .status("AddPemFile", &C::AddPemFile, {"path", "password"})
      .status("AddPfx", &C::AddPfx, {"pfx"})
      .status("AddPfxBinary", &C::AddPfxBinary, {"data", "password"})
      .status("AddPfxEncoded", &C::AddPfxEncoded, {"encodedPfx", "encoding", "password"})
      .status("AddPfxFile", &C::AddPfxFile, {"path", "password"})
      .text("GetXml", &C::GetXml)
      .status("LoadXml", &C::LoadXml, {"xml"})
      .status("LoadXmlFile", &C::LoadXmlFile, {"path"})
      .status("SaveXml", &C::SaveXml, {"path"});
}

}  // namespace quorvan::js
