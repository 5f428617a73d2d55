/*
 * Binds the native JSON object to the script module, with groups of entries for loading, emitting,
 * path access, index access, searching and Firebase events. The path calls share state held on the
 * object: the delimiter, the prefix and the three index variables take effect on later calls, so a
 * script sets them first. Index calls address members by position and bypass that state. Calls
 * that return an object or array mostly hand out views into the same document, so an edit through
 * one view shows in the others, whereas Clone and the Copy entries give independent data. Removing
 * a member leaves its views without a document, and calls that need one then return null or false.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_date_time.h"
#include "basics/cls_dt_obj.h"
#include "basics/cls_hashtable.h"
#include "basics/cls_string_builder.h"
#include "basics/cls_string_table.h"
#include "docmodel/json/cls_json_array.h"
#include "docmodel/json/cls_json_object.h"
#include "js/frame/module.h"

namespace quorvan::js {

// Loads differ in what a failure leaves behind, and the chain reflects it: Load, LoadSb and LoadBd
// carry failureReleases with unload, since their failure drops the members. LoadFile and
// LoadPredefined do not carry it, because both can return false with the members untouched.
// LoadFile can fail either way: an unreadable path keeps the old members, while a file cut short
// removes them. A caller that gets false from LoadFile therefore can't assume which state the
// object is in. When changing how a native load fails, keep this marking and the documented text
// in step with it.
void defineJsonObject(Module& module) {
  using C = ClsJsonObject;
  module.plainClass<C>("JsonObject")
      .doc(
          "A view of one JSON object in a document that its views share: members are reached by index, by "
          "name or by path, and scalars keep the form in which they were written.")
      .logProperties()
      .loadTaskResult()
      .topic("Loading")
      .status("Load", &C::Load, {"textOrPath"})
      .failureReleases(&C::unload)
      .doc(
          "Replaces the members by those of the first object in `textOrPath`, or of the file it names when "
          "it has at most 511 characters, no '{' and a file of that name exists, read as `LoadFile` reads "
          "it. False for a text cut short, a file whose object is not text, or a file that cannot be read, "
          "such as a folder, "
          "with the members removed and the object "
          "standing on no document, as a failed `LoadSb` or `LoadBd` leaves it. A `LoadFile` of a file "
          "that cannot be read, and a `LoadPredefined` of a name with nothing kept, change nothing.")
      .status("LoadFile", &C::LoadFile, {"path"})
      .doc(
          "Replaces the members by those of the object in the file at `path`, which is UTF-8, or UTF-16 or "
          "UTF-32 under a byte-order mark. False when the file cannot be read, which changes nothing, or "
          "when its text is cut short, its object holds a NUL or a byte that is no part of a character, "
          "which removes the members and leaves the object standing on no document, as a failed `Load` of "
          "that text does; the log names the reason and the offset of that byte.")
      .status("LoadSb", &C::LoadSb, {"builder"})
      .failureReleases(&C::unload)
      .doc("Replaces the members by those of the object in the builder's text; false for a text cut short.")
      .status("LoadBd", &C::LoadBd, {"data"})
      .failureReleases(&C::unload)
      .doc(
          "Replaces the members by those of the object in the bytes of `data`, read as UTF-8; false for a "
          "text cut short or an object that is not UTF-8 text or holds a NUL, whose first other byte the "
          "log names.")
      .status("Predefine", &C::Predefine, {"name"})
      .doc(
          "Keeps this object's JSON under `name` for any `JsonObject` of the process to load with "
          "`LoadPredefined`.")
      .status("LoadPredefined", &C::LoadPredefined, {"name"})
      .doc(
          "Replaces the members by those kept under `name` by `Predefine`; false when nothing is kept under "
          "it, which changes nothing and logs the name.")
      .none("Clear", &C::Clear)
      .doc("Removes all members.")
      .object("Clone", &C::Clone)
      .doc(
          "A copy of this object in a document of its own; null when the object has been removed from its "
          "document.")
      .object("GetDocRoot", &C::GetDocRoot)
      .doc("A view of the root object of this object's document; null when the object has been removed.")
      .topic("Emitting")
      .text("Emit", &C::Emit)
      .doc("The object as JSON text, in the form that `EmitCompact` and `EmitCrLf` set.")
      .status("EmitSb", &C::EmitSb, {"builder"})
      .doc("Appends `Emit` to the builder.")
      .status("EmitBd", &C::EmitBd, {"data"})
      .doc("Appends `Emit`, in UTF-8, to `data`.")
      .text("EmitWithSubs", &C::EmitWithSubs, {"substitutions", "omitEmpty"})
      .doc(
          "`Emit` with each `{$name}` in a string replaced by the value of `name` in `substitutions` (empty "
          "when missing); a string that is only `{$i.name}` or `{$b.name}` loses its quotes. With "
          "`omitEmpty`, members that come out as an empty string, object or array are left out.")
      .status("WriteFile", &C::WriteFile, {"path"})
      .doc("Writes `Emit` to the file at `path`; false when it cannot be written.")
      .property("EmitCompact", &C::get_EmitCompact, &C::put_EmitCompact)
      .doc("Whether the JSON is written on one line without indentation; true by default.")
      .property("EmitCrLf", &C::get_EmitCrLf, &C::put_EmitCrLf)
      .doc("Whether lines of indented JSON end in CR LF instead of LF; true by default.")
      .topic("Paths")
      .property("DelimiterChar", &C::get_DelimiterChar, &C::put_DelimiterChar)
      .doc("The character between the names of a path; \".\" by default. Only the first character is used.")
      .property("PathPrefix", &C::get_PathPrefix, &C::put_PathPrefix)
      .doc("A text put before every path given to the members that take one; empty by default.")
      .property("I", &C::get_I, &C::put_I)
      .doc("The index that `[i]` stands for in a path; 0 by default.")
      .property("J", &C::get_J, &C::put_J)
      .doc("The index that `[j]` stands for in a path; 0 by default.")
      .property("K", &C::get_K, &C::put_K)
      .doc("The index that `[k]` stands for in a path; 0 by default.")
      .topic("Reading by path")
      .status("HasMember", &C::HasMember, {"path"})
      .doc(
          "Whether `path` leads to a value.\n"
          "@param path names and indexes such as `items[0].name` or `items[i].tags[2]`; a name that holds "
          "the delimiter goes in double quotes")
      .text("StringOf", &C::StringOf, {"path"})
      .doc(
          "The value at `path`: a string decoded, a number or word as written, an array as JSON; null for an "
          "object or nothing.")
      .status("StringOfSb", &C::StringOfSb, {"path", "builder"})
      .doc("Appends `StringOf` to the builder; false when it is null.")
      .count("IntOf", &C::IntOf, {"path"})
      .doc("The value at `path` read as a decimal integer; 0 when there is none.")
      .test("BoolOf", &C::BoolOf, {"path"})
      .doc("Whether the value at `path` is true, or the string \"true\" in any case.")
      .test("IsNullOf", &C::IsNullOf, {"path"})
      .doc("Whether the value at `path` is null, or the string \"null\" in any case.")
      .count("JsonTypeOf", &C::JsonTypeOf, {"path"})
      .doc(
          "The type of the value at `path`: 1 string, 2 number, 3 object, 4 array, 5 boolean, 6 null; -1 "
          "when there is none.")
      .count("SizeOfArray", &C::SizeOfArray, {"path"})
      .doc("The number of elements of the array at `path`; -1 when there is no array.")
      .object("ObjectOf", &C::ObjectOf, {"path"})
      .doc("A view of the object at `path`; null when there is no object.")
      .object("ArrayOf", &C::ArrayOf, {"path"})
      .doc("A view of the array at `path`; null when there is no array.")
      .status("BytesOf", &C::BytesOf, {"path", "encoding", "data"})
      .doc(
          "Appends the string at `path`, decoded, to `data`; false when there is none.\n"
          "@param encoding a binary-to-text encoding such as \"base64\" or \"hex\", a charset such as "
          "\"utf-8\" to convert to, or empty for the UTF-8 bytes")
      .status("DateOf", &C::DateOf, {"path", "dateTime"})
      .doc(
          "Sets `dateTime` from the date at `path`, given as RFC 822, ISO 8601, `/Date(ms)/` or Unix "
          "seconds; false when there is none or it is no date.")
      .status("DtOf", &C::DtOf, {"path", "local", "dt"})
      .doc(
          "Sets `dt` from the date at `path`, as `DateOf` reads it, in local time when `local` is on and UTC "
          "otherwise; false when there is no date.")
      .topic("Writing by path")
      .status("UpdateString", &C::UpdateString, {"path", content("value")})
      .doc(
          "Sets the value at `path` to a string, creating what is missing along it (an index past the end "
          "appends); false when `path` ends at an object or cannot be followed.")
      .status("UpdateNumber", &C::UpdateNumber, {"path", "number"})
      .doc(
          "Sets the value at `path` to `number` written as it stands, without quotes; false when it could "
          "not stand as one value, or as for `UpdateString`.")
      .status("UpdateInt", &C::UpdateInt, {"path", "value"})
      .doc("Sets the value at `path` to an integer, as `UpdateString` does.")
      .status("UpdateBool", &C::UpdateBool, {"path", "value"})
      .doc("Sets the value at `path` to true or false, as `UpdateString` does.")
      .status("UpdateNull", &C::UpdateNull, {"path"})
      .doc("Sets the value at `path` to null, as `UpdateString` does.")
      .status("UpdateSb", &C::UpdateSb, {"path", "builder"})
      .doc("Sets the value at `path` to the builder's text, as `UpdateString` does.")
      .status("UpdateBd", &C::UpdateBd, {"path", "encoding", "data"})
      .doc(
          "Sets the value at `path` to the bytes of `data` as a string, as `UpdateString` does; false for an "
          "unknown encoding.\n"
          "@param encoding a binary-to-text encoding such as \"base64\" or \"hex\"")
      .status("UpdateNewArray", &C::UpdateNewArray, {"path"})
      .doc(
          "Puts an empty array at `path`, emptying the one that is there; false when `path` ends at an "
          "object.")
      .status("UpdateNewObject", &C::UpdateNewObject, {"path"})
      .doc("Puts an empty object at `path`; an object already there is kept with its members.")
      .status("SetStringOf", &C::SetStringOf, {"path", content("value")})
      .doc("The same as `UpdateString`.")
      .status("SetNumberOf", &C::SetNumberOf, {"path", "number"})
      .doc("The same as `UpdateNumber`.")
      .status("SetIntOf", &C::SetIntOf, {"path", "value"})
      .doc("The same as `UpdateInt`.")
      .status("SetBoolOf", &C::SetBoolOf, {"path", "value"})
      .doc("The same as `UpdateBool`.")
      .status("SetNullOf", &C::SetNullOf, {"path"})
      .doc("The same as `UpdateNull`.")
      .topic("Members by index")
      .property("Size", &C::get_Size)
      .doc("The number of members.")
      .text("NameAt", &C::NameAt, {"index"})
      .doc("The name of the member at `index`, from 0; null when there is none.")
      .count("IndexOf", &C::IndexOf, {"name"})
      .doc("The index of the first member called `name`; -1 when there is none.")
      .count("TypeAt", &C::TypeAt, {"index"})
      .doc("The type of the member at `index`, numbered as `JsonTypeOf` numbers them; -1 when there is none.")
      .text("StringAt", &C::StringAt, {"index"})
      .doc(
          "The value of the member at `index`: a string decoded, anything else as JSON text; null when there "
          "is none.")
      .count("IntAt", &C::IntAt, {"index"})
      .doc("The value of the member at `index` read as a decimal integer; 0 when there is none.")
      .test("BoolAt", &C::BoolAt, {"index"})
      .doc("Whether the member at `index` is true.")
      .test("IsNullAt", &C::IsNullAt, {"index"})
      .doc("Whether the member at `index` is null.")
      .object("ObjectAt", &C::ObjectAt, {"index"})
      .doc("A view of the object at `index`, the last member for a negative one; null when it is no object.")
      .object("ArrayAt", &C::ArrayAt, {"index"})
      .doc("A view of the array at `index`, the last member for a negative one; null when it is no array.")
      .status("SetStringAt", &C::SetStringAt, {"index", content("value")})
      .doc("Sets the member at `index` to a string; false when there is none.")
      .status("SetNumberAt", &C::SetNumberAt, {"index", "number"})
      .doc(
          "Sets the member at `index` to `number` as it stands; false when there is none or it could not be "
          "one value.")
      .status("SetIntAt", &C::SetIntAt, {"index", "value"})
      .doc("Sets the member at `index` to an integer; false when there is none.")
      .status("SetBoolAt", &C::SetBoolAt, {"index", "value"})
      .doc("Sets the member at `index` to true or false; false when there is none.")
      .status("SetNullAt", &C::SetNullAt, {"index"})
      .doc("Sets the member at `index` to null; false when there is none.")
      .topic("Adding members")
      .status("AddStringAt", &C::AddStringAt, {"index", "name", content("value")})
      .doc("Inserts a string member at `index`, or at the end for -1 or an index past it; a name may repeat.")
      .status("AddNumberAt", &C::AddNumberAt, {"index", "name", "number"})
      .doc(
          "Inserts `number`, as it stands, at `index` as `AddStringAt` does; false when it could not be one "
          "value.")
      .status("AddIntAt", &C::AddIntAt, {"index", "name", "value"})
      .doc("Inserts an integer member at `index` as `AddStringAt` does.")
      .status("AddBoolAt", &C::AddBoolAt, {"index", "name", "value"})
      .doc("Inserts a true or false member at `index` as `AddStringAt` does.")
      .status("AddNullAt", &C::AddNullAt, {"index", "name"})
      .doc("Inserts a null member at `index` as `AddStringAt` does.")
      .status("AddObjectAt", &C::AddObjectAt, {"index", "name"})
      .doc("Inserts an empty object at `index` as `AddStringAt` does; reach it with `ObjectAt`.")
      .status("AddArrayAt", &C::AddArrayAt, {"index", "name"})
      .doc("Inserts an empty array at `index` as `AddStringAt` does; reach it with `ArrayAt`.")
      .status("AddObjectCopyAt", &C::AddObjectCopyAt, {"index", "name", "object"})
      .doc(
          "Inserts a deep copy of `object` at `index` as `AddStringAt` does; false, changing nothing, when "
          "`object` has been removed from its document.")
      .status("AddArrayCopyAt", &C::AddArrayCopyAt, {"index", "name", "array"})
      .doc(
          "Inserts a deep copy of `array` at `index` as `AddStringAt` does; false, changing nothing, when "
          "`array` has been removed from its document.")
      .status("AppendString", &C::AppendString, {"name", content("value")})
      .doc("Appends a string member; a name may repeat.")
      .status("AppendInt", &C::AppendInt, {"name", "value"})
      .doc("Appends an integer member.")
      .status("AppendBool", &C::AppendBool, {"name", "value"})
      .doc("Appends a true or false member.")
      .object("AppendObject", &C::AppendObject, {"name"})
      .doc("Appends an empty object and returns a view of it; null when this object has been removed.")
      .object("AppendArray", &C::AppendArray, {"name"})
      .doc("Appends an empty array and returns a view of it; null when this object has been removed.")
      .status("AppendObjectCopy", &C::AppendObjectCopy, {"name", "object"})
      .doc(
          "Appends a deep copy of `object`; false, changing nothing, when `object` has been removed from its "
          "document.")
      .status("AppendArrayCopy", &C::AppendArrayCopy, {"name", "array"})
      .doc(
          "Appends a deep copy of `array`; false, changing nothing, when `array` has been removed from its "
          "document.")
      .status("AppendStringArray", &C::AppendStringArray, {"name", "values"})
      .doc("Appends an array of the strings in `values`.")
      .topic("Removing, renaming and moving")
      .status("Delete", &C::Delete, {"name"})
      .doc("Removes the first member called `name`; false when there is none.")
      .status("DeleteAt", &C::DeleteAt, {"index"})
      .doc("Removes the member at `index`, if there is one; true.")
      .status("Rename", &C::Rename, {"oldName", "newName"})
      .doc("Renames the first member called `oldName`; false when there is none.")
      .status("RenameAt", &C::RenameAt, {"index", "name"})
      .doc("Renames the member at `index`; false when there is none.")
      .status("MoveMember", &C::MoveMember, {"from", "to"})
      .doc(
          "Moves the member at `from` to index `to`, the last place for a negative one; false when either is "
          "out of range.")
      .status("Swap", &C::Swap, {"first", "second"})
      .doc("Exchanges the members at the two indexes; false when either is out of range.")
      .topic("Searching")
      .object("FindObjectWithMember", &C::FindObjectWithMember, {"name"})
      .doc(
          "A view of the first object, this one or one below it depth first, that has a member called "
          "`name`; null when none has.")
      .object("FindRecord", &C::FindRecord, {"arrayPath", "relativePath", "pattern", "caseSensitive"})
      .doc(
          "A view of the first object in the array at `arrayPath` whose value at `relativePath` matches "
          "`pattern`, where '*' stands for any text; null when none does.")
      .text("FindRecordString", &C::FindRecordString,
            {"arrayPath", "relativePath", "pattern", "caseSensitive", "returnPath"})
      .doc(
          "The value at `returnPath` of the object that `FindRecord` finds, as `StringOf` gives it; null "
          "when there is none.")
      .topic("Firebase events")
      .status("FirebaseApplyEvent", &C::FirebaseApplyEvent, {"name", "data"})
      .doc(
          "Applies one event of a Firebase event stream, whose `data` holds a \"path\" and a \"data\": "
          "\"put\" as `FirebasePut` does and \"patch\" as `FirebasePatch` does; \"keep-alive\" and "
          "\"rules_debug\" change nothing. False for other names or data that is no JSON object.")
      .status("FirebasePut", &C::FirebasePut, {"path", "value"})
      .doc(
          "Sets the value at `path`, whose names '/' separates, to `value` read as JSON where it is one and "
          "as a string otherwise; null removes the member, and the path \"/\" replaces the whole object.")
      .status("FirebasePatch", &C::FirebasePatch, {"path", "json"})
      .doc(
          "Sets each member of the object `json` in the object at `path`, whose names '/' separates, "
          "replacing namesakes whole; false when `json` is no object or `path` leads to none.");
}

}  // namespace quorvan::js
