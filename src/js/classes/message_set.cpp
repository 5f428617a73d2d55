#include "js/frame/module.h"
#include "mail/imap/cls_message_set.h"

namespace quorvan::js {

void defineMessageSet(Module& module) {
  using C = ClsMessageSet;
  module.plainClass<C>("MessageSet")
      .doc(
          "A set of IMAP message numbers, either UIDs or sequence numbers, in the order they were added; it "
          "never sorts them. `InsertId` adds a number only once.")
      .logProperties()
      .property("Count", &C::get_Count)
      .doc("The number of ids in the set.")
      .property("HasUids", &C::get_HasUids, &C::put_HasUids)
      .doc("True when the ids are UIDs, false when they are sequence numbers; true by default.")
      .count("GetId", &C::GetId, {"index"})
      .doc(
          "The id at the 0-based `index`, in its 32-bit form (a UID from 2^31 on reads negative); -1 when "
          "the index is out of range.")
      .none("InsertId", &C::InsertId, {"id"})
      .doc("Adds `id` at the end, unless the set already holds it.")
      .none("RemoveId", &C::RemoveId, {"id"})
      .doc("Removes `id`, if the set holds it.")
      .test("ContainsId", &C::ContainsId, {"id"})
      .doc("True when the set holds `id`.")
      .text("ToCommaSeparatedStr", &C::ToCommaSeparatedStr)
      .doc("The ids in their order, separated by commas, such as \"7,3,4\".")
      .text("ToCompactString", &C::ToCompactString)
      .doc("The ids in their order, with runs of consecutive numbers written as ranges, such as \"3:5,9\".")
      .test("FromCompactString", &C::FromCompactString, {"str"})
      .failureReleases(&C::unload)
      .doc(
          "Replaces the ids by those of a text of numbers and ranges separated by commas, such as \"1:3,7\", "
          "kept as they stand, duplicates included; blanks around them are allowed. Reading ends, with "
          "success, where no number begins. False for a malformed piece, such as \"5:3\", \"1;2\" or "
          "\"5:*\", or a range of more than 500,001 ids; the ids before it stay. `LastMethodSuccess` stays "
          "true.")
      .loadTaskResult();
}

}  // namespace quorvan::js
