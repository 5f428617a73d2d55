#include "basics/cls_bin_data.h"
#include "crypto/random/cls_prng.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/pubkey/cls_ed_dsa.h"

namespace quorvan::js {

void defineEdDSA(Module& module) {
  using C = ClsEdDSA;
  module.plainClass<C>("EdDSA")
      .logProperties()
      .object("GenEd25519Key", &C::GenEd25519Key, {"prng"})
      .text("SignBdENC", &C::SignBdENC, {"bd", "encoding", "privateKey"})
      .test("VerifyBdENC", &C::VerifyBdENC, {"bd", "encodedSig", "encoding", "publicKey"})
      .text("X25519PublicKeyENC", &C::X25519PublicKeyENC, {"encodedPrivateKey", "encoding"})
      .text("X25519SharedSecretENC", &C::X25519SharedSecretENC,
            {"encodedPrivateKey", "encodedPeerKey", "encoding"});
}

}  // namespace quorvan::js
