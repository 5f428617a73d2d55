#include "js/classes/task_members.h"
#include "js/frame/module.h"
#include "runtime/tasks/cls_task.h"

namespace quorvan::js {

void defineTask(Module& module) {
  using C = ClsTask;
  ClassBuilder<C> task = module.plainClass<C>("Task");
  task.doc(
          "One call of an `Async` method, packed with its object and arguments. It does nothing until `Run`, "
          "and then runs on one of the library's own threads, never on Node's.")
      .logProperties()
      .heartbeatMs()
      .topic("Running")
      .run()
      .doc(
          "Runs the call. Given a function, it queues the call on the library's thread pool and returns true "
          "at once; the function is called with this task on the JavaScript thread that called `Run`, and "
          "what it throws is an uncaught exception. Until then the event loop stays alive. Without a "
          "function, it runs the call on this thread and returns false when the task was not \"loaded\".")
      .test("Cancel", &C::Cancel)
      .doc(
          "Asks the running call to stop; it ends at its next check with the status \"aborted\". A task "
          "that still waits for a thread becomes \"canceled\" and never runs, and its target and object "
          "arguments are free again at once; the function given to `Run` is still called, once, when the "
          "task's turn comes. False when the task is neither running nor "
          "waiting.")
      .topic("Progress")
      .property("PercentDone", &C::get_PercentDone)
      .doc("How far the running call has got, from 0 to 100, for the methods that report it.")
      .property("TaskId", &C::get_TaskId)
      .doc("A number that tells this task from the others of the process, counted from 1.")
      .property("UserData", &C::get_UserData, &C::put_UserData)
      .doc("Any text that the script keeps with the task; empty at first.")
      .topic("Result")
      .property("TaskSuccess", &C::get_TaskSuccess)
      .doc(
          "Whether the call succeeded: the result of a method that answers true or false, else whether the "
          "method failed; false for a call that failed, whatever it answered. False until the task has "
          "completed.")
      .property("ResultType", &C::get_ResultType)
      .doc(
          "What the call returned: \"void\", \"int\", \"int64\", \"ulong\", \"bool\", \"string\", \"bytes\" "
          "or "
          "\"object\". \"void\" while the task runs.")
      .property("ResultErrorText", &C::get_ResultErrorText)
      .doc(
          "The `LastErrorText` of the object when the call returned, which says why it failed; empty while "
          "the task runs.")
      .test("GetResultBool", &C::GetResultBool)
      .doc(
          "The result as a boolean: a boolean as it is, a number when it is not 0, a text, bytes or an "
          "object when there is one. Waits for a running task to end.")
      .count("GetResultInt", &C::GetResultInt)
      .doc("The result as a number, 64-bit results too; 0 when it is no number. Waits for a running task.")
      .text("GetResultString", &C::GetResultString)
      .doc(
          "The text that the call returned, as often as it is asked for; null when it returned none. A text "
          "of 1 MiB or more that is all ASCII is not copied: each string shares it with the task. Any other "
          "text is copied into each string made of it. Waits for a running task.")
      .bytes("GetResultBytes", &C::GetResultBytes)
      .doc(
          "Takes the bytes that the call returned, so that a second call gives an empty Buffer; an empty "
          "Buffer when there were none. Waits for a running task.")
      .bytes("CopyResultBytes", &C::CopyResultBytes)
      .doc("As `GetResultBytes`, but leaves the bytes with the task.")
      .topic("Progress log")
      .property("KeepProgressLog", &C::get_KeepProgressLog, &C::put_KeepProgressLog)
      .doc(
          "When true, the name and value of each step that the call reports are kept, to be read with "
          "`ProgressInfoName` and `ProgressInfoValue`; false by default.")
      .property("ProgressLogSize", &C::get_ProgressLogSize)
      .doc("The number of steps kept in the progress log.")
      .text("ProgressInfoName", &C::ProgressInfoName, {"index"})
      .doc("The name of the step at `index`, from 0; null when there is none.")
      .text("ProgressInfoValue", &C::ProgressInfoValue, {"index"})
      .doc("The value of the step at `index`, from 0; null when there is none.")
      .none("RemoveProgressInfo", &C::RemoveProgressInfo, {"index"})
      .doc("Removes the step at `index` from the progress log; an index out of range does nothing.")
      .none("ClearProgressLog", &C::ClearProgressLog)
      .doc("Empties the progress log.");
  addTaskState(task);
}

}  // namespace quorvan::js
