#include "basics/cls_string_builder.h"
#include "basics/cls_string_table.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineStringTable(Module& module) {
  using C = ClsStringTable;
  module.plainClass<C>("StringTable")
      .doc(
          "A compact list of strings, indexed from 0, that only grows at its end: the strings are kept back "
          "to back, which suits many lines of a large file.")
      .logProperties()
      .topic("Adding")
      .status("Append", &C::Append, {content("text")})
      .doc("Appends `text` as it is; true.")
      .status("AppendFromSb", &C::AppendFromSb, {"sb"})
      .doc("Appends each line of the text of `sb`, without its line break; true.")
      .status("AppendFromFile", &C::AppendFromFile, {"maxLineLen", "charset", "path"})
      .doc(
          "Appends each line of the file at `path`, read in `charset`, without its line break. A line that "
          "takes more than `maxLineLen` - 1 bytes in the charset, not counting its line break, is cut into "
          "several strings. False, appending nothing, when `maxLineLen` is below 2, the charset is not "
          "known, "
          "the file cannot be read or its bytes are not all text in the charset (which `LastErrorText` "
          "names).")
      .status("SplitAndAppend", &C::SplitAndAppend,
              {"text", "delimiter", "exceptDoubleQuoted", "exceptEscaped"})
      .doc(
          "Splits `text` at the first character of `delimiter` and appends the fields; an empty text appends "
          "one empty string. `exceptDoubleQuoted` and `exceptEscaped` keep delimiters inside double quotes "
          "or after a backslash, and the quotes and backslashes stay in the fields. True.")
      .none("Clear", &C::Clear)
      .doc("Removes every string.")
      .topic("Reading")
      .property("Count", &C::get_Count)
      .doc("The number of strings.")
      .text("StringAt", &C::StringAt, {"index"})
      .doc("The string at `index`; null when there is none.")
      .count("IntAt", &C::IntAt, {"index"})
      .doc("The string at `index` read as a decimal integer, 0 when it is not one; -1 when there is none.")
      .count("FindSubstring", &C::FindSubstring, {"startIndex", "substring", "caseSensitive"})
      .doc(
          "The index of the first string from `startIndex` on that contains `substring`, which an empty one "
          "always does; -1 when none does.")
      .status("SaveToFile", &C::SaveToFile, {"charset", "crlf", "path"})
      .doc(
          "Writes every string, each followed by CR LF, or LF when `crlf` is off, to the file at `path` in "
          "`charset`, without a byte order mark. False when the charset is not known, or lacks a character; "
          "a file that was there is then left as it was.");
}

}  // namespace quorvan::js
