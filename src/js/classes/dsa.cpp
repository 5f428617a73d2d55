#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/pubkey/cls_dsa.h"

namespace quorvan::js {

void defineDsa(Module& module) {
  using C = ClsDsa;
  module.plainClass<C>("Dsa")
      .logProperties()
      .property("NumBits", &C::get_NumBits)
      .property("RawSignature", &C::get_RawSignature, &C::put_RawSignature)
      .text("ExportPrivateKey", &C::ExportPrivateKey)
      .object("ExportPrivateKeyObj", &C::ExportPrivateKeyObj)
      .text("ExportPublicKey", &C::ExportPublicKey)
      .object("ExportPublicKeyObj", &C::ExportPublicKeyObj)
      .status("GenerateKey", &C::GenerateKey, {"numBits"})
      .status("GenerateKeyFromParamsPem", &C::GenerateKeyFromParamsPem, {"pem"})
      .status("ImportPrivateKey", &C::ImportPrivateKey, {"keyText"})
      .status("ImportPrivateKeyObj", &C::ImportPrivateKeyObj, {"key"})
      .status("ImportPublicKey", &C::ImportPublicKey, {"keyText"})
      .status("ImportPublicKeyObj", &C::ImportPublicKeyObj, {"key"})
      .text("SignHashENC", &C::SignHashENC, {"encodedHash", "encoding"})
      .test("VerifyHashENC", &C::VerifyHashENC, {"encodedHash", "encodedSig", "encoding"})
      .status("VerifyKey", &C::VerifyKey);
}

}  // namespace quorvan::js
