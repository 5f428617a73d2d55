#pragma once

#include "js/frame/module.h"

// The members that Task and TaskChain share, from their common base.
namespace quorvan::js {

template <class C>
void addTaskState(ClassBuilder<C>& builder) {
  builder.topic("State")
      .property("Status", &C::get_Status)
      .doc(
          "\"empty\" (nothing to run), \"loaded\" (ready to run), \"queued\" (waiting for a thread), "
          "\"running\", \"canceled\", \"aborted\" or \"completed\".")
      .property("StatusInt", &C::get_StatusInt)
      .doc("`Status` as a number, from 1 for \"empty\" to 7 for \"completed\", in the order listed there.")
      .property("Inert", &C::get_Inert)
      .doc("True while the status is \"empty\" or \"loaded\": the work has not started.")
      .property("Live", &C::get_Live)
      .doc("True while the status is \"queued\" or \"running\".")
      .property("Finished", &C::get_Finished)
      .doc("True once the status is \"canceled\", \"aborted\" or \"completed\".")
      .none("SleepMs", &C::SleepMs, {"milliseconds"})
      .doc("Blocks the calling thread for `milliseconds`; on the main thread the event loop waits too.");
}

}  // namespace quorvan::js
