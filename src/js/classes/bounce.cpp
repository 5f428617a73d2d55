/*
 * Registers the JavaScript class Bounce, which classifies a mail message and keeps the answer in
 * three read-only properties. The message may come as an `Email` object, as MIME text or as a
 * file, and each successful examination replaces the previous answer.
 */
#include "js/frame/module.h"
#include "mail/smtppop/cls_bounce.h"
#include "mime/cls_email.h"

namespace quorvan::js {

// A true result means that the message was examined, not that it bounced: an ordinary message
// gives true with BounceType 0.
void defineBounce(Module& module) {
  using C = ClsBounce;
  // The result must be checked before the properties are read. If one message gave BounceType 1
  // and ExamineEml then returns false for an unreadable file, BounceType still says 1, for the
  // earlier message. The type numbers have gaps, so they should not be used as a dense range.
  module.plainClass<C>("Bounce")
      .doc(
          "Tells whether a received message is a bounce, an automatic reply or another notice made by a "
          "machine, of which kind, and for which address. The answer of the last examination that worked "
          "stays in `BounceType`, `BounceAddress` and `BounceData`.")
      .logProperties()
      .property("BounceType", &C::get_BounceType)
      .doc(
          "0 not a bounce, 1 hard bounce, 2 soft bounce, 3 general bounce without an address, 5 sender "
          "blocked, 6 automatic reply or out of office, 7 transient status, 9 unsubscribe request, 10 virus "
          "notification, 11 suspected bounce, 12 challenge/response, 14 relay success notification, 15 "
          "abuse or fraud report. 4, 8 and 13 are not given.")
      .property("BounceAddress", &C::get_BounceAddress)
      .doc("The address that bounced, or that sent the automatic reply; empty when none was found.")
      .property("BounceData", &C::get_BounceData)
      .doc("The text of the message that the answer rests on, such as the delivery-status report.")
      .status("ExamineEmail", &C::ExamineEmail, {"email"})
      .doc(
          "Classifies the message that `email` holds, which is only read; false, with the properties "
          "unchanged, when it holds none.")
      .status("ExamineMime", &C::ExamineMime, {"mimeText"})
      .doc(
          "Classifies the message given as MIME text, each part's text read as the text given whatever "
          "charset its label names; false only when no message could be read from it.")
      .status("ExamineEml", &C::ExamineEml, {"emlPath"})
      .doc(
          "Classifies the message in the file at `emlPath`; false, with the properties unchanged, when the "
          "file cannot be read.");
}

}  // namespace quorvan::js
