#include "basics/cls_hashtable.h"
#include "basics/cls_string_builder.h"
#include "basics/cls_string_table.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineHashtable(Module& module) {
  using C = ClsHashtable;
  module.plainClass<C>("Hashtable")
      .lastMethodSuccess()
      .status("AddFromXmlSb", &C::AddFromXmlSb, {"sb"})
      .status("AddInt", &C::AddInt, {"key", "value"})
      .status("AddQueryParams", &C::AddQueryParams, {"query"})
      .status("AddStr", &C::AddStr, {"key", "value"})
      .none("Clear", &C::Clear)
      .status("ClearWithNewCapacity", &C::ClearWithNewCapacity, {"capacity"})
      .test("Contains", &C::Contains, {"key"})
      .test("ContainsIntKey", &C::ContainsIntKey, {"key"})
      .status("GetKeys", &C::GetKeys, {"keys"})
      .count("LookupInt", &C::LookupInt, {"key"})
      .text("LookupStr", &C::LookupStr, {"key"})
      .test("Remove", &C::Remove, {"key"})
      .status("ToXmlSb", &C::ToXmlSb, {"sb"});
}

}  // namespace quorvan::js
