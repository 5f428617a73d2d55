#include "basics/cls_string_builder.h"
#include "basics/cls_string_table.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineStringTable(Module& module) {
  using C = ClsStringTable;
  module.plainClass<C>("StringTable")
      .logProperties()
      .property("Count", &C::get_Count)
      .status("Append", &C::Append, {"text"})
      .status("AppendFromFile", &C::AppendFromFile, {"maxLineLen", "charset", "path"})
      .status("AppendFromSb", &C::AppendFromSb, {"sb"})
      .none("Clear", &C::Clear)
      .count("FindSubstring", &C::FindSubstring, {"startIndex", "substring", "caseSensitive"})
      .count("IntAt", &C::IntAt, {"index"})
      .status("SaveToFile", &C::SaveToFile, {"charset", "crlf", "path"})
      .status("SplitAndAppend", &C::SplitAndAppend,
              {"text", "delimiter", "exceptDoubleQuoted", "exceptEscaped"})
      .text("StringAt", &C::StringAt, {"index"});
}

}  // namespace quorvan::js
