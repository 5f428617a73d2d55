#include "js/frame/module.h"
#include "pki/keys/cls_ssh_key.h"

namespace quorvan::js {

void defineSshKey(Module& module) {
  using C = ClsSshKey;
  module.plainClass<C>("SshKey")
      .logProperties()
      .uncommonOptions()
      .property("Comment", &C::get_Comment, &C::put_Comment)
      .property("IsDsaKey", &C::get_IsDsaKey)
      .property("IsPrivateKey", &C::get_IsPrivateKey)
      .property("IsRsaKey", &C::get_IsRsaKey)
      .property("KeyType", &C::get_KeyType)
      .property("Password", &C::get_Password, &C::put_Password)
      .status("FromOpenSshPrivateKey", &C::FromOpenSshPrivateKey, {"keyText"})
      .status("FromOpenSshPublicKey", &C::FromOpenSshPublicKey, {"keyText"})
      .status("FromPuttyPrivateKey", &C::FromPuttyPrivateKey, {"keyText"})
      .status("FromRfc4716PublicKey", &C::FromRfc4716PublicKey, {"keyText"})
      .status("FromXml", &C::FromXml, {"xmlKey"})
      .text("GenFingerprint", &C::GenFingerprint)
      .status("GenerateDsaKey", &C::GenerateDsaKey, {"numBits"})
      .status("GenerateEcdsaKey", &C::GenerateEcdsaKey, {"curveName"})
      .status("GenerateEd25519Key", &C::GenerateEd25519Key)
      .status("GenerateRsaKey", &C::GenerateRsaKey, {"numBits", "exponent"})
      .text("LoadText", &C::LoadText, {"path"})
      .status("SaveText", &C::SaveText, {"text", "path"})
      .text("ToOpenSshPrivateKey", &C::ToOpenSshPrivateKey, {"encrypt"})
      .text("ToOpenSshPublicKey", &C::ToOpenSshPublicKey)
      .text("ToPuttyPrivateKey", &C::ToPuttyPrivateKey, {"encrypt"})
      .text("ToRfc4716PublicKey", &C::ToRfc4716PublicKey)
      .text("ToXml", &C::ToXml);
}

}  // namespace quorvan::js
