#include "basics/cls_string_builder.h"
#include "crypto/secure/cls_secure_string.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineSecureString(Module& module) {
  using C = ClsSecureString;
  module.plainClass<C>("SecureString")
      .lastMethodSuccess()
      .property("MaintainHash", &C::get_MaintainHash, &C::put_MaintainHash)
      .property("ReadOnly", &C::get_ReadOnly, &C::put_ReadOnly)
      .text("Access", &C::Access)
      .status("Append", &C::Append, {"text"})
      .status("AppendSb", &C::AppendSb, {"sb"})
      .test("AppendSecure", &C::AppendSecure, {"other"})
      .text("HashVal", &C::HashVal, {"encoding"})
      .status("LoadFile", &C::LoadFile, {"path", "charset"})
      .status("SecStrEquals", &C::SecStrEquals, {"other"})
      .status("VerifyHash", &C::VerifyHash, {"hashVal", "encoding"});
}

}  // namespace quorvan::js
