#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "docmodel/json/cls_json_object.h"
#include "js/frame/module.h"
#include "pki/jose/cls_jwe.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"

namespace quorvan::js {

void defineJwe(Module& module) {
  using C = ClsJwe;
  module.plainClass<C>("Jwe")
      .logProperties()
      .property("NumRecipients", &C::get_NumRecipients)
      .property("PreferCompact", &C::get_PreferCompact, &C::put_PreferCompact)
      .property("PreferFlattened", &C::get_PreferFlattened, &C::put_PreferFlattened)
      .text("Decrypt", &C::Decrypt, {"index", "charset"})
      .status("DecryptBd", &C::DecryptBd, {"index", "bd"})
      .status("DecryptSb", &C::DecryptSb, {"index", "charset", "sb"})
      .text("Encrypt", &C::Encrypt, {"content", "charset"})
      .status("EncryptBd", &C::EncryptBd, {"content", "jwe"})
      .status("EncryptSb", &C::EncryptSb, {"content", "charset", "jwe"})
      .count("FindRecipient", &C::FindRecipient, {"paramName", "paramValue", "caseSensitive"})
      .status("LoadJwe", &C::LoadJwe, {"jwe"})
      .status("LoadJweSb", &C::LoadJweSb, {"sb"})
      .status("SetAad", &C::SetAad, {"aad", "charset"})
      .status("SetAadBd", &C::SetAadBd, {"aad"})
      .status("SetPassword", &C::SetPassword, {"index", "password"})
      .status("SetPrivateKey", &C::SetPrivateKey, {"index", "key"})
      .status("SetProtectedHeader", &C::SetProtectedHeader, {"header"})
      .status("SetPublicKey", &C::SetPublicKey, {"index", "key"})
      .status("SetRecipientHeader", &C::SetRecipientHeader, {"index", "header"})
      .status("SetUnprotectedHeader", &C::SetUnprotectedHeader, {"header"})
      .status("SetWrappingKey", &C::SetWrappingKey, {"index", "key", "encoding"});
}

}  // namespace quorvan::js
