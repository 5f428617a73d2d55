#include "docmodel/json/cls_json_object.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keystores/cls_java_key_store.h"
#include "pki/keystores/cls_pfx.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "pki/x509/cls_xml_cert_vault.h"

namespace quorvan::js {

void definePfx(Module& module) {
  using C = ClsPfx;
  module.plainClass<C>("Pfx")
      .logProperties()
      .uncommonOptions()
      .property("AlgorithmId", &C::get_AlgorithmId, &C::put_AlgorithmId)
      .property("NumCerts", &C::get_NumCerts)
      .property("NumPrivateKeys", &C::get_NumPrivateKeys)
      .property("Pbes2CryptAlg", &C::get_Pbes2CryptAlg, &C::put_Pbes2CryptAlg)
      .property("Pbes2HmacAlg", &C::get_Pbes2HmacAlg, &C::put_Pbes2HmacAlg)
      .status("AddCert", &C::AddCert, {"cert", "includeChain"})
      .status("AddPrivateKey", &C::AddPrivateKey, {"key", "chain"})
      .object("FindCertByLocalKeyId", &C::FindCertByLocalKeyId, {"localKeyId", "encoding"})
      .object("GetCert", &C::GetCert, {"index"})
      .object("GetPrivateKey", &C::GetPrivateKey, {"index"})
      .text("GetSafeBagAttr", &C::GetSafeBagAttr, {"forPrivateKey", "index", "attrName"})
      .object("LastJsonData", &C::LastJsonData)
      .status("LoadPem", &C::LoadPem, {"pemContent", "password"})
      .status("LoadPfxBytes", &C::LoadPfxBytes, {"pfxData", "password"})
      .status("LoadPfxEncoded", &C::LoadPfxEncoded, {"encodedData", "encoding", "password"})
      .status("LoadPfxFile", &C::LoadPfxFile, {"path", "password"})
      .status("SetSafeBagAttr", &C::SetSafeBagAttr, {"forPrivateKey", "index", "name", "value", "encoding"})
      .bytes("ToBinary", &C::ToBinary, {"password"})
      .text("ToEncodedString", &C::ToEncodedString, {"password", "encoding"})
      .status("ToFile", &C::ToFile, {"password", "path"})
      .object("ToJavaKeyStore", &C::ToJavaKeyStore, {"alias", "password"})
      .text("ToPem", &C::ToPem)
      .text("ToPemEx", &C::ToPemEx,
            {"extendedAttrs", "noKeys", "noCerts", "noCaCerts", "encryptAlg", "password"})
      .status("UseCertVault", &C::UseCertVault, {"vault"});
}

}  // namespace quorvan::js
