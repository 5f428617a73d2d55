#include "crypto/random/cls_prng.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/pubkey/cls_ecc.h"

namespace quorvan::js {

void defineEcc(Module& module) {
  using C = ClsEcc;
  module.plainClass<C>("Ecc")
      .logProperties()
      .property("RawSignature", &C::get_RawSignature, &C::put_RawSignature)
      .object("GenEccKey", &C::GenEccKey, {"curveName", "prng"})
      .object("GenEccKey2", &C::GenEccKey2, {"curveName", "encodedScalar", "encoding"})
      .text("SharedSecretENC", &C::SharedSecretENC, {"privateKey", "peerKey", "encoding"})
      .text("SignHashENC", &C::SignHashENC, {"encodedHash", "encoding", "privateKey"})
      .test("VerifyHashENC", &C::VerifyHashENC, {"encodedHash", "encodedSig", "encoding", "publicKey"});
}

}  // namespace quorvan::js
