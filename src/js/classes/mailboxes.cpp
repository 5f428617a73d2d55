#include "js/frame/module.h"
#include "mail/imap/cls_mailboxes.h"

namespace quorvan::js {

void defineMailboxes(Module& module) {
  using C = ClsMailboxes;
  module.plainClass<C>("Mailboxes")
      .doc(
          "The mailboxes of one IMAP LIST or LSUB, in the server's order, with their names decoded to "
          "Unicode and their flags (such as \\Noselect or \\HasChildren).")
      .logProperties()
      .property("Count", &C::get_Count)
      .doc("The number of mailboxes.")
      .text("GetName", &C::GetName, {"index"})
      .doc("The name of the mailbox at the 0-based `index`; null when out of range.")
      .count("GetMailboxIndex", &C::GetMailboxIndex, {"mbxName"})
      .doc("The index of the mailbox called exactly `mbxName`; -1 when there is none.")
      .count("GetNumFlags", &C::GetNumFlags, {"index"})
      .doc("The number of flags of the mailbox at `index`; 0 when out of range.")
      .text("GetNthFlag", &C::GetNthFlag, {"index", "flagIndex"})
      .doc("The flag at `flagIndex` of the mailbox at `index`; null when either is out of range.")
      .text("GetFlags", &C::GetFlags, {"index"})
      .doc("The flags of the mailbox at `index`, separated by spaces; null when out of range.")
      .test("HasFlag", &C::HasFlag, {"index", "flagName"})
      .doc("True when the mailbox at `index` has the flag `flagName`, compared ignoring case.")
      .test("HasInferiors", &C::HasInferiors, {"index"})
      .doc("True unless the mailbox at `index` is marked \\Noinferiors or \\HasNoChildren.")
      .test("IsMarked", &C::IsMarked, {"index"})
      .doc("True when the mailbox at `index` is marked \\Marked.")
      .test("IsSelectable", &C::IsSelectable, {"index"})
      .doc(
          "True unless the mailbox at `index` is marked \\Noselect or \\NonExistent; false when out of "
          "range.")
      .loadTaskResult();
}

}  // namespace quorvan::js
