#include "basics/cls_date_time.h"
#include "basics/cls_dt_obj.h"
#include "basics/cls_string_builder.h"
#include "docmodel/json/cls_json_array.h"
#include "docmodel/json/cls_json_object.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineJsonArray(Module& module) {
  using C = ClsJsonArray;
  module.plainClass<C>("JsonArray")
      .logProperties()
      .property("EmitCompact", &C::get_EmitCompact, &C::put_EmitCompact)
      .property("EmitCrlf", &C::get_EmitCrLf, &C::put_EmitCrLf)
      .property("Size", &C::get_Size)
      .status("AddArrayAt", &C::AddArrayAt, {"index"})
      .status("AddBoolAt", &C::AddBoolAt, {"index", "value"})
      .status("AddIntAt", &C::AddIntAt, {"index", "value"})
      .status("AddNullAt", &C::AddNullAt, {"index"})
      .status("AddNumberAt", &C::AddNumberAt, {"index", "number"})
      .status("AddObjectAt", &C::AddObjectAt, {"index"})
      .status("AddObjectCopyAt", &C::AddObjectCopyAt, {"index", "object"})
      .status("AddStringAt", &C::AddStringAt, {"index", "value"})
      .status("AppendArrayItems", &C::AppendArrayItems, {"array"})
      .object("ArrayAt", &C::ArrayAt, {"index"})
      .test("BoolAt", &C::BoolAt, {"index"})
      .none("Clear", &C::Clear)
      .status("DateAt", &C::DateAt, {"index", "dateTime"})
      .status("DeleteAt", &C::DeleteAt, {"index"})
      .status("DtAt", &C::DtAt, {"index", "local", "dt"})
      .text("Emit", &C::Emit)
      .status("EmitSb", &C::EmitSb, {"builder"})
      .count("FindObject", &C::FindObject, {"name", "pattern", "caseSensitive"})
      .count("FindString", &C::FindString, {"pattern", "caseSensitive"})
      .count("IntAt", &C::IntAt, {"index"})
      .test("IsNullAt", &C::IsNullAt, {"index"})
      .status("Load", &C::Load, {"textOrPath"})
      .status("LoadSb", &C::LoadSb, {"builder"})
      .object("ObjectAt", &C::ObjectAt, {"index"})
      .status("SetBoolAt", &C::SetBoolAt, {"index", "value"})
      .status("SetIntAt", &C::SetIntAt, {"index", "value"})
      .status("SetNullAt", &C::SetNullAt, {"index"})
      .status("SetNumberAt", &C::SetNumberAt, {"index", "number"})
      .status("SetStringAt", &C::SetStringAt, {"index", "value"})
      .text("StringAt", &C::StringAt, {"index"})
      .status("Swap", &C::Swap, {"first", "second"})
      .count("TypeAt", &C::TypeAt, {"index"});
}

}  // namespace quorvan::js
