#include "basics/cls_string_array.h"
#include "docmodel/xmp/cls_xmp.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineXmp(Module& module) {
  using C = ClsXmp;
  module.plainClass<C>("Xmp")
      .logProperties()
      .uncommonOptions()
      .property("NumEmbedded", &C::get_NumEmbedded)
      .property("StructInnerDescrip", &C::get_StructInnerDescrip, &C::put_StructInnerDescrip)
      .test("AddArray", &C::AddArray, {"xmp", "arrayType", "name", "values"})
      .none("AddNsMapping", &C::AddNsMapping, {"prefix", "uri"})
      .test("AddSimpleInt", &C::AddSimpleInt, {"xmp", "name", "value"})
      .test("AddSimpleStr", &C::AddSimpleStr, {"xmp", "name", "value"})
      .test("AddStructProp", &C::AddStructProp, {"xmp", "structName", "name", "value"})
      .test("Append", &C::Append, {"xmp"})
      .object("GetArray", &C::GetArray, {"xmp", "name"})
      .object("GetEmbedded", &C::GetEmbedded, {"index"})
      .object("GetProperty", &C::GetProperty, {"xmp", "name"})
      .count("GetSimpleInt", &C::GetSimpleInt, {"xmp", "name"})
      .text("GetSimpleStr", &C::GetSimpleStr, {"xmp", "name"})
      .object("GetStructPropNames", &C::GetStructPropNames, {"xmp", "structName"})
      .text("GetStructValue", &C::GetStructValue, {"xmp", "structName", "name"})
      .test("LoadAppFile", &C::LoadAppFile, {"path"})
      .test("LoadFromBuffer", &C::LoadFromBuffer, {"image", "fileType"})
      .object("NewXmp", &C::NewXmp)
      .status("RemoveAllEmbedded", &C::RemoveAllEmbedded)
      .test("RemoveArray", &C::RemoveArray, {"xmp", "name"})
      .none("RemoveNsMapping", &C::RemoveNsMapping, {"prefix"})
      .test("RemoveSimple", &C::RemoveSimple, {"xmp", "name"})
      .test("RemoveStruct", &C::RemoveStruct, {"xmp", "name"})
      .test("RemoveStructProp", &C::RemoveStructProp, {"xmp", "structName", "name"})
      .test("SaveAppFile", &C::SaveAppFile, {"path"})
      .bytes("SaveToBuffer", &C::SaveToBuffer);
}

}  // namespace quorvan::js
