/*
 * Binds the native JSON array to the script module as one chain of calls, each pairing a script
 * name with a member function and followed by the text that documents it. No JSON work is done
 * here: parsing, reading and editing all run in the bound class when a script calls it. Elements
 * are addressed by position, so the readers, setters, inserters and searches meet on the index
 * they take or return. A nested object or array comes back as a further view, which is why the
 * object class is included beside the array class. Loading or inserting comes before reading, as a
 * missing element yields a fallback value.
 */
#include "basics/cls_date_time.h"
#include "basics/cls_dt_obj.h"
#include "basics/cls_string_builder.h"
#include "docmodel/json/cls_json_array.h"
#include "docmodel/json/cls_json_object.h"
#include "js/frame/module.h"

namespace quorvan::js {

// The kind of each entry tells how its result reads. A status entry reports success, a test entry
// answers a question, and a count entry returns a number that needs its own check for a missing
// element. IntAt gives 0 both for an element 0 and for no element, so TypeAt, which gives -1 for
// the latter, tells them apart. StringAt gives the text null for a JSON null but a null result for
// no element. IsNullAt is also true for the string "null", so only TypeAt, with 6 against 1,
// separates the two.
void defineJsonArray(Module& module) {
  using C = ClsJsonArray;
  // Adding and setting treat an index without an element differently. On [10,20], AddIntAt(2, 30)
  // gives [10,20,30], while SetIntAt(2, 30) returns false. A failed FindString returns -1, which
  // an Add call takes as the end, so test the result before passing it on. Inserting or deleting
  // shifts the later elements, so indexes found earlier must be looked up again; when deleting in
  // a loop, go from the last index down. AddObjectAt and AddArrayAt return only a status, so after
  // an append the new element is reached at Size minus 1. Script names are case-sensitive: here it
  // is EmitCrlf, bound to get_EmitCrLf.
  module.plainClass<C>("JsonArray")
      .doc(
          "A view of one JSON array, alone or in a document that it shares with `JsonObject` views; elements "
          "are reached by index, from 0, and an index with no element appends.")
      .logProperties()
      .topic("Loading and emitting")
      .status("Load", &C::Load, {"textOrPath"})
      .doc(
          "Moves the view to a new document holding the first array in `textOrPath`, or in the file it names "
          "when it has at most 511 characters, no '[' and a file of that name exists. A file is UTF-8, or "
          "UTF-16 or UTF-32 under a byte-order mark. False for a text cut short, a file that cannot be read, "
          "or one that is not text in its charset or holds a NUL before the array's end, such as UTF-16 "
          "without a mark, the log naming the reason and the offset; the array keeps what it held.")
      .status("LoadSb", &C::LoadSb, {"builder"})
      .doc(
          "Moves the view to a new document holding the array in the builder's text, which is never taken "
          "for the name of a file; false for a text cut short, the log naming the offset.")
      .text("Emit", &C::Emit)
      .doc("The array as JSON text, in the form that `EmitCompact` and `EmitCrlf` set.")
      .status("EmitSb", &C::EmitSb, {"builder"})
      .doc("Appends `Emit` to the builder.")
      .property("EmitCompact", &C::get_EmitCompact, &C::put_EmitCompact)
      .doc(
          "Whether the JSON is written on one line without indentation; true by default, or that of the "
          "object it came from.")
      .property("EmitCrlf", &C::get_EmitCrLf, &C::put_EmitCrLf)
      .doc(
          "Whether lines of indented JSON end in CR LF instead of LF; true by default, or that of the object "
          "it came from.")
      .topic("Reading elements")
      .property("Size", &C::get_Size)
      .doc("The number of elements.")
      .count("TypeAt", &C::TypeAt, {"index"})
      .doc(
          "The type of the element at `index`: 1 string, 2 number, 3 object, 4 array, 5 boolean, 6 null; -1 "
          "when there is none.")
      .text("StringAt", &C::StringAt, {"index"})
      .doc("The element at `index`: a string decoded, anything else as JSON text; null when there is none.")
      .count("IntAt", &C::IntAt, {"index"})
      .doc("The element at `index` read as a decimal integer; 0 when there is none.")
      .test("BoolAt", &C::BoolAt, {"index"})
      .doc("Whether the element at `index` is true, or the string \"true\" in any case.")
      .test("IsNullAt", &C::IsNullAt, {"index"})
      .doc("Whether the element at `index` is null, or the string \"null\" in any case.")
      .object("ObjectAt", &C::ObjectAt, {"index"})
      .doc("A view of the object at `index`; null when it is no object.")
      .object("ArrayAt", &C::ArrayAt, {"index"})
      .doc("A view of the array at `index`; null when it is no array.")
      .status("DateAt", &C::DateAt, {"index", "dateTime"})
      .doc(
          "Sets `dateTime` from the date at `index`, given as RFC 822, ISO 8601, `/Date(ms)/` or Unix "
          "seconds; false when there is none or it is no date.")
      .status("DtAt", &C::DtAt, {"index", "local", "dt"})
      .doc(
          "Sets `dt` from the date at `index`, as `DateAt` reads it, in local time when `local` is on and "
          "UTC otherwise; false when there is no date.")
      .topic("Searching")
      .count("FindString", &C::FindString, {"pattern", "caseSensitive"})
      .doc(
          "The index of the first element whose text matches `pattern`, where '*' stands for any text; -1 "
          "when none does.")
      .count("FindObject", &C::FindObject, {"name", "pattern", "caseSensitive"})
      .doc(
          "The index of the first object whose member `name` matches `pattern`, where '*' stands for any "
          "text; -1 when none does.")
      .topic("Adding elements")
      .status("AddStringAt", &C::AddStringAt, {"index", content("value")})
      .doc("Inserts a string at `index`, or at the end for -1 or an index past it.")
      .status("AddNumberAt", &C::AddNumberAt, {"index", "number"})
      .doc("Inserts `number`, written as it stands, at `index`; false when it could not stand as one value.")
      .status("AddIntAt", &C::AddIntAt, {"index", "value"})
      .doc("Inserts an integer at `index`.")
      .status("AddBoolAt", &C::AddBoolAt, {"index", "value"})
      .doc("Inserts true or false at `index`.")
      .status("AddNullAt", &C::AddNullAt, {"index"})
      .doc("Inserts null at `index`.")
      .status("AddObjectAt", &C::AddObjectAt, {"index"})
      .doc("Inserts an empty object at `index`; reach it with `ObjectAt`.")
      .status("AddArrayAt", &C::AddArrayAt, {"index"})
      .doc("Inserts an empty array at `index`; reach it with `ArrayAt`.")
      .status("AddObjectCopyAt", &C::AddObjectCopyAt, {"index", "object"})
      .doc(
          "Inserts a deep copy of `object` at `index`; false, changing nothing, when `object` has been "
          "removed "
          "from its document.")
      .status("AppendArrayItems", &C::AppendArrayItems, {"array"})
      .doc(
          "Appends deep copies of the elements of `array`; false, changing nothing, when `array` has been "
          "removed "
          "from its document.")
      .topic("Changing elements")
      .status("SetStringAt", &C::SetStringAt, {"index", content("value")})
      .doc("Replaces the element at `index` by a string; false when there is none or it is an object.")
      .status("SetNumberAt", &C::SetNumberAt, {"index", "number"})
      .doc(
          "Replaces the element at `index` by `number` as it stands; false when there is none, it is an "
          "object, or `number` could not be one value.")
      .status("SetIntAt", &C::SetIntAt, {"index", "value"})
      .doc("Replaces the element at `index` by an integer; false when there is none or it is an object.")
      .status("SetBoolAt", &C::SetBoolAt, {"index", "value"})
      .doc("Replaces the element at `index` by true or false; false when there is none or it is an object.")
      .status("SetNullAt", &C::SetNullAt, {"index"})
      .doc("Replaces the element at `index` by null; false when there is none or it is an object.")
      .status("Swap", &C::Swap, {"first", "second"})
      .doc("Exchanges the elements at the two indexes; false when either is out of range.")
      .status("DeleteAt", &C::DeleteAt, {"index"})
      .doc("Removes the element at `index`; false when there is none.")
      .none("Clear", &C::Clear)
      .doc("Removes all elements.");
}

}  // namespace quorvan::js
