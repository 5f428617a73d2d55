#include "basics/cls_string_array.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineStringArray(Module& module) {
  using C = ClsStringArray;
  module.plainClass<C>("StringArray")
      .doc(
          "A list of strings, indexed from 0. Each string is prepared as it comes in: its line breaks become "
          "CR LF or LF, as `Crlf` says, it is trimmed when `Trim` is on, and it is left out when `Unique` is "
          "on and the list holds it already.")
      .logProperties()
      .loadTaskResult()
      .topic("Settings")
      .property("Crlf", &C::get_Crlf, &C::put_Crlf)
      .doc(
          "Whether the line breaks inside strings, and between them in saved text, are CR LF rather than LF; "
          "true by default. Changing it rewrites the strings held.")
      .property("Trim", &C::get_Trim, &C::put_Trim)
      .doc(
          "Whether white space is taken off both ends of each string that comes in; false by default. "
          "Turning it on trims the strings held.")
      .property("Unique", &C::get_Unique, &C::put_Unique)
      .doc(
          "Whether a string that the list holds already, in the same case, is left out when added; false by "
          "default. Turning it on removes no string held.")
      .topic("Adding")
      .status("Append", &C::Append, {content("text")})
      .doc("Adds `text` at the end; true, even when `Unique` leaves it out.")
      .none("Prepend", &C::Prepend, {content("text")})
      .doc("Adds `text` at the start.")
      .none("InsertAt", &C::InsertAt, {"index", content("text")})
      .doc("Inserts `text` before the string at `index`, or at the end when there is none.")
      .none("SplitAndAppend", &C::SplitAndAppend, {"text", "boundary"})
      .doc("Splits `text` at every `boundary`, which is kept by neither side, and appends the pieces.")
      .none("Union", &C::Union, {"other"})
      .doc("Appends the strings of `other`; with `Unique`, those not held already.")
      .none("ReplaceAt", &C::ReplaceAt, {"index", content("text")})
      .doc("Replaces the string at `index` by `text`, or appends it when there is none.")
      .topic("Reading and searching")
      .property("Count", &C::get_Count)
      .doc("The number of strings.")
      .property("Length", &C::get_Count)
      .doc("The number of strings, as `Count`.")
      .text("GetString", &C::GetString, {"index"})
      .doc("The string at `index`; null when there is none.")
      .count("GetStringLen", &C::GetStringLen, {"index"})
      .doc("The length of the string at `index` in UTF-16 units; 0 when there is none.")
      .text("LastString", &C::LastString)
      .doc("The last string; null when the list is empty.")
      .test("Contains", &C::Contains, {content("text")})
      .doc("Whether the list holds `text`, in the same case.")
      .count("Find", &C::Find, {content("text"), "firstIndex"})
      .doc(
          "The index of the first string from `firstIndex` on that equals `text` in the same case; -1 when "
          "none does.")
      .count("FindFirstMatch", &C::FindFirstMatch, {"pattern", "firstIndex"})
      .doc(
          "The index of the first string from `firstIndex` on that matches `pattern`, where '*' stands for "
          "any text: first in the same case, and when none does, in any case; -1 when none matches.")
      .topic("Removing and ordering")
      .text("Pop", &C::Pop)
      .doc("Removes the last string and returns it; null when the list is empty.")
      .none("Remove", &C::Remove, {content("text")})
      .doc("Removes every string that equals `text` in the same case.")
      .test("RemoveAt", &C::RemoveAt, {"index"})
      .doc("Removes the string at `index`; false when there is none.")
      .none("Subtract", &C::Subtract, {"other"})
      .doc("Removes every string that `other` holds too.")
      .none("Clear", &C::Clear)
      .doc("Removes every string.")
      .none("Sort", &C::Sort, {"ascending"})
      .doc(
          "Sorts the strings by their UTF-8 bytes, ascending or else descending, so that case matters and "
          "'Z' comes before 'a'.")
      .topic("As one text")
      .none("LoadFromText", &C::LoadFromText, {"text"})
      .doc(
          "Appends each line of `text`. Every CR is dropped, and a final line feed ends the last line rather "
          "than starting an empty one.")
      .text("SaveToText", &C::SaveToText)
      .doc(
          "The strings joined by line breaks and trimmed as a whole. It first takes the trailing line breaks "
          "off the strings held, for good.")
      .text("Serialize", &C::Serialize)
      .doc("The strings in Base64, separated by commas, for `AppendSerialized`.")
      .status("AppendSerialized", &C::AppendSerialized, {"serialized"})
      .doc("Appends the strings of a text that `Serialize` wrote; true.")
      .topic("Files")
      .status("LoadFromFile", &C::LoadFromFile, {"path"})
      .doc(
          "Appends each line of the file at `path`, as `LoadFromText` does, read as UTF-8, or as "
          "windows-1252 when it is not valid UTF-8, or in the UTF-16 or UTF-32 form that a byte-order mark "
          "names; false when it cannot be read, or when bytes under such a mark are not all text in it.")
      .status("LoadFromFile2", &C::LoadFromFile2, {"path", "charset"})
      .doc(
          "As `LoadFromFile`, reading the file in `charset`; false when it cannot be read or converted.\n"
          "@param charset such as \"utf-8\" or \"windows-1252\"; with \"-verify\" after it, bytes that do "
          "not conform fail the load")
      .status("SaveToFile", &C::SaveToFile, {"path"})
      .doc("Writes every string, each followed by a line break, to the file at `path` in UTF-8.")
      .status("SaveToFile2", &C::SaveToFile2, {"path", "charset"})
      .doc(
          "Writes `SaveToText` to the file at `path` in `charset`, with a byte order mark only when the name "
          "starts with \"bom:\"; false when the charset lacks a character, and then a file that was there "
          "is left as it was.")
      .status("SaveNthToFile", &C::SaveNthToFile, {"index", "path"})
      .doc("Writes the string at `index` to the file at `path` in UTF-8; false when there is none.");
}

}  // namespace quorvan::js
