#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "docmodel/json/cls_json_object.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keystores/cls_java_key_store.h"
#include "pki/keystores/cls_pem.h"
#include "pki/keystores/cls_pfx.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "pki/x509/cls_xml_cert_vault.h"

namespace quorvan::js {

void defineJavaKeyStore(Module& module) {
  using C = ClsJavaKeyStore;
  module.plainClass<C>("JavaKeyStore")
      .logProperties()
      .property("NumPrivateKeys", &C::get_NumPrivateKeys)
      .property("NumSecretKeys", &C::get_NumSecretKeys)
      .property("NumTrustedCerts", &C::get_NumTrustedCerts)
      .property("RequireCompleteChain", &C::get_RequireCompleteChain, &C::put_RequireCompleteChain)
      .property("VerifyKeyedDigest", &C::get_VerifyKeyedDigest, &C::put_VerifyKeyedDigest)
      .status("AddPfx", &C::AddPfx, {"pfx", "alias", "password"})
      .status("AddPrivateKey", &C::AddPrivateKey, {"cert", "alias", "password"})
      .status("AddSecretKey", &C::AddSecretKey,
              {"encodedKeyBytes", "encoding", "algorithm", "alias", "password"})
      .status("AddTrustedCert", &C::AddTrustedCert, {"cert", "alias"})
      .status("ChangePassword", &C::ChangePassword, {"index", "oldPassword", "newPassword"})
      .object("FindCertChain", &C::FindCertChain, {"alias", "caseSensitive"})
      .object("FindPrivateKey", &C::FindPrivateKey, {"password", "alias", "caseSensitive"})
      .object("FindTrustedCert", &C::FindTrustedCert, {"alias", "caseSensitive"})
      .object("GetCertChain", &C::GetCertChain, {"index"})
      .object("GetPrivateKey", &C::GetPrivateKey, {"password", "index"})
      .text("GetPrivateKeyAlias", &C::GetPrivateKeyAlias, {"index"})
      .text("GetSecretKey", &C::GetSecretKey, {"password", "index", "encoding"})
      .text("GetSecretKeyAlias", &C::GetSecretKeyAlias, {"index"})
      .object("GetTrustedCert", &C::GetTrustedCert, {"index"})
      .text("GetTrustedCertAlias", &C::GetTrustedCertAlias, {"index"})
      .status("LoadBd", &C::LoadBd, {"password", "jksData"})
      .status("LoadBinary", &C::LoadBinary, {"password", "jksData"})
      .status("LoadEncoded", &C::LoadEncoded, {"password", "jksEncoded", "encoding"})
      .status("LoadFile", &C::LoadFile, {"password", "path"})
      .status("LoadJwkSet", &C::LoadJwkSet, {"password", "jwkSet"})
      .status("RemoveEntry", &C::RemoveEntry, {"entryType", "index"})
      .status("SetAlias", &C::SetAlias, {"entryType", "index", "alias"})
      .bytes("ToBinary", &C::ToBinary, {"password"})
      .text("ToEncodedString", &C::ToEncodedString, {"password", "encoding"})
      .status("ToFile", &C::ToFile, {"password", "path"})
      .status("ToJwkSet", &C::ToJwkSet, {"password", "jwkSet"})
      .object("ToPem", &C::ToPem, {"password"})
      .object("ToPfx", &C::ToPfx, {"password"})
      .status("UseCertVault", &C::UseCertVault, {"vault"});
}

}  // namespace quorvan::js
