#include "basics/cls_string_array.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineStringArray(Module& module) {
  using C = ClsStringArray;
  module.plainClass<C>("StringArray")
      .logProperties()
      .property("Count", &C::get_Count)
      .property("Crlf", &C::get_Crlf, &C::put_Crlf)
      .property("Length", &C::get_Count)
      .property("Trim", &C::get_Trim, &C::put_Trim)
      .property("Unique", &C::get_Unique, &C::put_Unique)
      .loadTaskResult()
      .status("Append", &C::Append, {"text"})
      .status("AppendSerialized", &C::AppendSerialized, {"serialized"})
      .none("Clear", &C::Clear)
      .test("Contains", &C::Contains, {"text"})
      .count("Find", &C::Find, {"text", "firstIndex"})
      .count("FindFirstMatch", &C::FindFirstMatch, {"pattern", "firstIndex"})
      .text("GetString", &C::GetString, {"index"})
      .count("GetStringLen", &C::GetStringLen, {"index"})
      .none("InsertAt", &C::InsertAt, {"index", "text"})
      .text("LastString", &C::LastString)
      .status("LoadFromFile", &C::LoadFromFile, {"path"})
      .status("LoadFromFile2", &C::LoadFromFile2, {"path", "charset"})
      .none("LoadFromText", &C::LoadFromText, {"text"})
      .text("Pop", &C::Pop)
      .none("Prepend", &C::Prepend, {"text"})
      .none("Remove", &C::Remove, {"text"})
      .test("RemoveAt", &C::RemoveAt, {"index"})
      .none("ReplaceAt", &C::ReplaceAt, {"index", "text"})
      .status("SaveNthToFile", &C::SaveNthToFile, {"index", "path"})
      .status("SaveToFile", &C::SaveToFile, {"path"})
      .status("SaveToFile2", &C::SaveToFile2, {"path", "charset"})
      .text("SaveToText", &C::SaveToText)
      .text("Serialize", &C::Serialize)
      .none("Sort", &C::Sort, {"ascending"})
      .none("SplitAndAppend", &C::SplitAndAppend, {"text", "boundary"})
      .none("Subtract", &C::Subtract, {"other"})
      .none("Union", &C::Union, {"other"});
}

}  // namespace quorvan::js
