/*
 * Makes the C++ class ClsHashtable usable from scripts as "Hashtable", through one chain of
 * builder calls on the module. The chain ties script names to method pointers, parameter names and
 * help texts, in three topics for adding, looking up and removing. No entry is stored or hashed
 * here.
 */
#include "basics/cls_hashtable.h"
#include "basics/cls_string_builder.h"
#include "basics/cls_string_table.h"
#include "js/frame/module.h"

namespace quorvan::js {

// The alias C is local to the function, so the same short name can stand for another class in a
// sibling file. The quoted names are what scripts call: changing one breaks them, while the C++
// method behind it can be renamed freely.
void defineHashtable(Module& module) {
  using C = ClsHashtable;
  // A doc call describes what was registered last, and the first one, before there is a member,
  // the class, so keep each doc right behind its member. For ClearWithNewCapacity, 0 gives 521
  // buckets, 50 gives 101 and 1,000 stays 1,000. As the bucket count steers the order, tables with
  // equal entries can list their keys differently.
  module.plainClass<C>("Hashtable")
      .doc(
          "Texts under text keys, which are compared byte for byte, so that case matters. It lists its keys "
          "by a hash of each into a fixed number of buckets, the newest key first within a bucket, so the "
          "order depends only on the keys, on their age and on the capacity. It keeps no log.")
      .lastMethodSuccess()
      .topic("Adding")
      .status("AddStr", &C::AddStr, {"key", "value"})
      .doc("Stores `value` under `key`, replacing a value stored there, whose key keeps its place; true.")
      .status("AddInt", &C::AddInt, {"key", "value"})
      .doc("Stores `value` in decimal under `key`, as `AddStr` does; true.")
      .status("AddQueryParams", &C::AddQueryParams, {"query"})
      .doc(
          "Stores each `name=value` field of a URL query such as \"a=1&b=x%20y\", percent-decoded and with "
          "`+` read as a blank; a field without `=` stores an empty value. True.")
      .status("AddFromXmlSb", &C::AddFromXmlSb, {"sb"})
      .doc(
          "Stores the entries of the XML that `ToXmlSb` writes: each child of the root is an entry, its "
          "first child the key and its second the value, both trimmed. An entry with an empty key is passed "
          "over; false when the text holds no element.")
      .topic("Looking up")
      .text("LookupStr", &C::LookupStr, {"key"})
      .doc("The value under `key`; null when there is none.")
      .count("LookupInt", &C::LookupInt, {"key"})
      .doc("The value under `key` read as a decimal integer; 0 when there is none or it is not a number.")
      .test("Contains", &C::Contains, {"key"})
      .doc("Whether a value is stored under `key`.")
      .test("ContainsIntKey", &C::ContainsIntKey, {"key"})
      .doc("Whether a value is stored under the decimal form of `key`.")
      .status("GetKeys", &C::GetKeys, {"keys"})
      .doc(
          "Appends every key to `keys`, in the table's order. False for a table to which nothing has ever "
          "been added.")
      .status("ToXmlSb", &C::ToXmlSb, {"sb"})
      .doc(
          "Appends the table to `sb` as UTF-8 XML, `<hashtable>` with an `<e><k>key</k><v>value</v></e>` for "
          "each entry, in the table's order; true.")
      .topic("Removing")
      .test("Remove", &C::Remove, {"key"})
      .doc("Removes the value under `key`; false when there is none.")
      .none("Clear", &C::Clear)
      .doc("Removes every entry; the capacity stays.")
      .status("ClearWithNewCapacity", &C::ClearWithNewCapacity, {"capacity"})
      .doc(
          "Removes every entry and sets the number of buckets that orders the keys: 521 for 0 and never "
          "fewer than 101. The table grows past it all the same. True.");
}

}  // namespace quorvan::js
