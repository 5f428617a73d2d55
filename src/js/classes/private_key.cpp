#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"

namespace quorvan::js {

void definePrivateKey(Module& module) {
  using C = ClsPrivateKey;
  module.plainClass<C>("PrivateKey")
      .logProperties()
      .property("BitLength", &C::get_BitLength)
      .property("KeyType", &C::get_KeyType)
      .property("Pkcs8EncryptAlg", &C::get_Pkcs8EncryptAlg, &C::put_Pkcs8EncryptAlg)
      .text("GetJwk", &C::GetJwk)
      .text("GetJwkThumbprint", &C::GetJwkThumbprint, {"hashAlg"})
      .bytes("GetPkcs1", &C::GetPkcs1)
      .text("GetPkcs1ENC", &C::GetPkcs1ENC, {"encoding"})
      .text("GetPkcs1Pem", &C::GetPkcs1Pem)
      .bytes("GetPkcs8", &C::GetPkcs8)
      .text("GetPkcs8ENC", &C::GetPkcs8ENC, {"encoding"})
      .bytes("GetPkcs8Encrypted", &C::GetPkcs8Encrypted, {"password"})
      .text("GetPkcs8EncryptedENC", &C::GetPkcs8EncryptedENC, {"encoding", "password"})
      .text("GetPkcs8EncryptedPem", &C::GetPkcs8EncryptedPem, {"password"})
      .text("GetPkcs8Pem", &C::GetPkcs8Pem)
      .object("GetPublicKey", &C::GetPublicKey)
      .text("GetRawHex", &C::GetRawHex, {"pubKeyHex"})
      .text("GetXml", &C::GetXml)
      .status("LoadAnyFormat", &C::LoadAnyFormat, {"keyData", "password"})
      .status("LoadAnyFormatFile", &C::LoadAnyFormatFile, {"path", "password"})
      .status("LoadEd25519", &C::LoadEd25519, {"privKeyHex", "pubKeyHex"})
      .status("LoadEncryptedPem", &C::LoadEncryptedPem, {"pem", "password"})
      .status("LoadEncryptedPemFile", &C::LoadEncryptedPemFile, {"path", "password"})
      .status("LoadJwk", &C::LoadJwk, {"jwk"})
      .status("LoadPem", &C::LoadPem, {"pem"})
      .status("LoadPemFile", &C::LoadPemFile, {"path"})
      .status("LoadPkcs1", &C::LoadPkcs1, {"der"})
      .status("LoadPkcs1File", &C::LoadPkcs1File, {"path"})
      .status("LoadPkcs8", &C::LoadPkcs8, {"der"})
      .status("LoadPkcs8Encrypted", &C::LoadPkcs8Encrypted, {"der", "password"})
      .status("LoadPkcs8EncryptedFile", &C::LoadPkcs8EncryptedFile, {"path", "password"})
      .status("LoadPkcs8File", &C::LoadPkcs8File, {"path"})
      .status("LoadXml", &C::LoadXml, {"xml"})
      .status("LoadXmlFile", &C::LoadXmlFile, {"path"})
      .status("SavePemFile", &C::SavePemFile, {"path"})
      .status("SavePkcs1File", &C::SavePkcs1File, {"path"})
      .status("SavePkcs8EncryptedFile", &C::SavePkcs8EncryptedFile, {"password", "path"})
      .status("SavePkcs8EncryptedPemFile", &C::SavePkcs8EncryptedPemFile, {"password", "path"})
      .status("SavePkcs8File", &C::SavePkcs8File, {"path"})
      .status("SavePkcs8PemFile", &C::SavePkcs8PemFile, {"path"})
      .status("SaveXmlFile", &C::SaveXmlFile, {"path"});
}

}  // namespace quorvan::js
