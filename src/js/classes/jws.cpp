#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "docmodel/json/cls_json_object.h"
#include "js/frame/module.h"
#include "pki/jose/cls_jws.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"

namespace quorvan::js {

void defineJws(Module& module) {
  using C = ClsJws;
  module.plainClass<C>("Jws")
      .logProperties()
      .property("NumSignatures", &C::get_NumSignatures)
      .property("PreferCompact", &C::get_PreferCompact, &C::put_PreferCompact)
      .property("PreferFlattened", &C::get_PreferFlattened, &C::put_PreferFlattened)
      .text("CreateJws", &C::CreateJws)
      .status("CreateJwsSb", &C::CreateJwsSb, {"sb"})
      .text("GetPayload", &C::GetPayload, {"charset"})
      .status("GetPayloadBd", &C::GetPayloadBd, {"bd"})
      .status("GetPayloadSb", &C::GetPayloadSb, {"charset", "sb"})
      .object("GetProtectedHeader", &C::GetProtectedHeader, {"index"})
      .object("GetUnprotectedHeader", &C::GetUnprotectedHeader, {"index"})
      .status("LoadJws", &C::LoadJws, {"jws"})
      .status("LoadJwsSb", &C::LoadJwsSb, {"sb"})
      .status("SetMacKey", &C::SetMacKey, {"index", "key", "encoding"})
      .status("SetMacKeyBd", &C::SetMacKeyBd, {"index", "key"})
      .status("SetPayload", &C::SetPayload, {"payload", "charset", "includeBom"})
      .status("SetPayloadBd", &C::SetPayloadBd, {"bd"})
      .status("SetPayloadSb", &C::SetPayloadSb, {"sb", "charset", "includeBom"})
      .status("SetPrivateKey", &C::SetPrivateKey, {"index", "key"})
      .status("SetProtectedHeader", &C::SetProtectedHeader, {"index", "header"})
      .status("SetPublicKey", &C::SetPublicKey, {"index", "key"})
      .status("SetUnprotectedHeader", &C::SetUnprotectedHeader, {"index", "header"})
      .count("Validate", &C::Validate, {"index"});
}

}  // namespace quorvan::js
