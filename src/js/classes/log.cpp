/*
 * Exposes `ClsLog` to scripts as the class `Log`, an object that gathers entries in nested
 * contexts. `EnterContext` and `LeaveContext` move the place where the `Log...` methods add their
 * lines, and `Clear` starts afresh.
 */
#include "js/frame/module.h"
#include "runtime/cls_log.h"

namespace quorvan::js {

// Its methods are registered with `none`, as they have no outcome to report. Each `EnterContext`
// needs its own `LeaveContext`: an extra leave at the root is harmless, but a forgotten one keeps
// later entries indented.
void defineLog(Module& module) {
  using C = ClsLog;
  // The byte limit of `LogDataMax` counts UTF-8 bytes, not characters. With a limit of 3, "naïve"
  // becomes "na...", because "ï" takes bytes 3 and 4 and is not split.
  module.plainClass<C>("Log")
      .doc(
          "A log of the script's own, in the format of every class's log and read through `LastErrorText` "
          "and its kin. The entries add up from call to call until `Clear`.")
      .logProperties()
      .topic("Structure")
      .none("Clear", &C::Clear, {"initialTag"})
      .doc("Removes every entry and names the root context `initialTag`.")
      .none("EnterContext", &C::EnterContext, {"tag"})
      .doc("Opens a context named `tag`, under which the entries that follow are indented.")
      .none("LeaveContext", &C::LeaveContext)
      .doc("Closes the innermost context that `EnterContext` opened; at the root it does nothing.")
      .topic("Entries")
      .none("LogInfo", &C::LogInfo, {"message"})
      .doc("Adds `message` as a line of information.")
      .none("LogError", &C::LogError, {"message"})
      .doc("Adds `message` as an error.")
      .none("LogData", &C::LogData, {"tag", "message"})
      .doc("Adds the line `tag: message`.")
      .none("LogDataMax", &C::LogDataMax, {"tag", "message", "maxBytes"})
      .doc(
          "As `LogData`, with `message` cut after at most `maxBytes` bytes of UTF-8, between characters, and "
          "\"...\" added; a negative limit cuts nothing.")
      .none("LogDataBase64", &C::LogDataBase64, {"tag", "data"})
      .doc("Adds `data` in Base64 under `tag`.")
      .none("LogDataHex", &C::LogDataHex, {"tag", "data"})
      .doc("Adds `data` in upper-case hex under `tag`, or \"(empty)\".")
      .none("LogInt", &C::LogInt, {"tag", "value"})
      .doc("Adds `value` in decimal under `tag`.")
      .none("LogInt64", &C::LogInt64, {"tag", "value"})
      .doc("Adds `value` in decimal under `tag`.")
      .none("LogDateTime", &C::LogDateTime, {"tag", "gmt"})
      .doc(
          "Adds the current date and time as an RFC 822 date under `tag`: in GMT when `gmt` is on, else in "
          "local time with its offset.")
      .none("LogTimestamp", &C::LogTimestamp, {"tag"})
      .doc("Adds the current GMT time of day, to the millisecond, such as \"9:05:07.042\", under `tag`.");
}

}  // namespace quorvan::js
