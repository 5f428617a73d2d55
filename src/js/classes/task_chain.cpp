#include "js/frame/module.h"
#include "runtime/tasks/cls_task_chain.h"

namespace quorvan::js {

void defineTaskChain(Module& module) {
  using C = ClsTaskChain;
  module.plainClass<C>("TaskChain")
      .logProperties()
      .heartbeatMs()
      .property("Finished", &C::get_Finished)
      .property("Inert", &C::get_Inert)
      .property("Live", &C::get_Live)
      .property("NumTasks", &C::get_NumTasks)
      .property("Status", &C::get_Status)
      .property("StatusInt", &C::get_StatusInt)
      .property("StopOnFailedTask", &C::get_StopOnFailedTask, &C::put_StopOnFailedTask)
      .run()
      .status("Append", &C::Append, {"task"})
      .status("Cancel", &C::Cancel)
      .object("GetTask", &C::GetTask, {"index"})
      .none("SleepMs", &C::SleepMs, {"milliseconds"});
}

}  // namespace quorvan::js
