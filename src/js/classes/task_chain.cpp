#include "js/classes/task_members.h"
#include "js/frame/module.h"
#include "runtime/tasks/cls_task_chain.h"

namespace quorvan::js {

void defineTaskChain(Module& module) {
  using C = ClsTaskChain;
  ClassBuilder<C> chain = module.plainClass<C>("TaskChain");
  chain
      .doc(
          "Tasks that run one after another on one of the library's threads, as a single piece of work: each "
          "starts when the one before has ended.")
      .logProperties()
      .heartbeatMs()
      .topic("The tasks")
      .status("Append", &C::Append, {"task"})
      .doc(
          "Adds `task`, which should be \"loaded\", at the end, and makes the chain \"loaded\"; a chain that "
          "waits for a thread stays \"queued\" and runs it too, and from then on a use of the task's target "
          "or "
          "object arguments waits for the chain, as it does for those of the tasks that it had at `Run`. A "
          "task of an object that another task holds is appended so once that task has ended. False when the "
          "task is already in a chain, and when one of its objects is held by a task that waits for the call "
          "whose callback appends it (docs/calls.md).")
      .property("NumTasks", &C::get_NumTasks)
      .doc("The number of tasks appended.")
      .object("GetTask", &C::GetTask, {"index"})
      .doc("The task at `index`, from 0, in the order of `Append`; null when there is none.")
      .property("StopOnFailedTask", &C::get_StopOnFailedTask, &C::put_StopOnFailedTask)
      .doc(
          "When true, the default, the chain stops at the first task whose method fails and ends "
          "\"aborted\"; "
          "when false, it runs them all.")
      .topic("Running")
      .run()
      .doc(
          "Runs the tasks in order. Given a function, it queues the chain on the library's thread pool and "
          "returns true at once; the function is called with this chain on the JavaScript thread that called "
          "`Run`, once the last task has ended, and what it throws is an uncaught exception. Until then the "
          "event loop stays alive. Without a function, it runs the chain on this thread and returns false "
          "when the chain was not \"loaded\".")
      .status("Cancel", &C::Cancel)
      .doc(
          "Cancels the task that is running, which then counts as failed: the chain stops or goes on as "
          "`StopOnFailedTask` says. A chain that still waits for a thread becomes \"canceled\" and runs "
          "none of its tasks, whose targets and object arguments are free again at once. False when the "
          "chain is neither running nor waiting.");
  addTaskState(chain);
}

}  // namespace quorvan::js
