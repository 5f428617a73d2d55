#include "basics/cls_bin_data.h"
#include "js/frame/module.h"
#include "pki/keys/cls_public_key.h"

namespace quorvan::js {

void definePublicKey(Module& module) {
  using C = ClsPublicKey;
  module.plainClass<C>("PublicKey")
      .logProperties()
      .property("KeySize", &C::get_KeySize)
      .property("KeyType", &C::get_KeyType)
      .bytes("GetDer", &C::GetDer, {"preferPkcs1"})
      .text("GetEncoded", &C::GetEncoded, {"preferPkcs1", "encoding"})
      .text("GetJwk", &C::GetJwk)
      .text("GetJwkThumbprint", &C::GetJwkThumbprint, {"hashAlg"})
      .text("GetPem", &C::GetPem, {"preferPkcs1"})
      .text("GetXml", &C::GetXml)
      .status("LoadBase64", &C::LoadBase64, {"keyStr"})
      .status("LoadBd", &C::LoadBd, {"keyData"})
      .status("LoadEcdsa", &C::LoadEcdsa, {"curveName", "xHex", "yHex"})
      .status("LoadEd25519", &C::LoadEd25519, {"pubKeyHex"})
      .status("LoadFromBinary", &C::LoadFromBinary, {"keyDer"})
      .status("LoadFromFile", &C::LoadFromFile, {"path"})
      .status("LoadFromString", &C::LoadFromString, {"keyStr"})
      .status("SaveDerFile", &C::SaveDerFile, {"preferPkcs1", "path"})
      .status("SavePemFile", &C::SavePemFile, {"preferPkcs1", "path"})
      .status("SaveXmlFile", &C::SaveXmlFile, {"path"});
}

}  // namespace quorvan::js
