#include "js/frame/module.h"
#include "pki/jose/cls_jwt.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"

namespace quorvan::js {

void defineJwt(Module& module) {
  using C = ClsJwt;
  module.plainClass<C>("Jwt")
      .logProperties()
      .property("AutoCompact", &C::get_AutoCompact, &C::put_AutoCompact)
      .text("CreateJwt", &C::CreateJwt, {"header", "payload", "key"})
      .text("CreateJwtPk", &C::CreateJwtPk, {"header", "payload", "key"})
      .count("GenNumericDate", &C::GenNumericDate, {"offsetSeconds"})
      .text("GetHeader", &C::GetHeader, {"token"})
      .text("GetPayload", &C::GetPayload, {"token"})
      .test("IsTimeValid", &C::IsTimeValid, {"token", "leewaySeconds"})
      .status("VerifyJwt", &C::VerifyJwt, {"token", "key"})
      .status("VerifyJwtPk", &C::VerifyJwtPk, {"token", "key"});
}

}  // namespace quorvan::js
