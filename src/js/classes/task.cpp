#include "js/frame/module.h"
#include "runtime/tasks/cls_task.h"

namespace quorvan::js {

void defineTask(Module& module) {
  using C = ClsTask;
  module.plainClass<C>("Task")
      .logProperties()
      .heartbeatMs()
      .property("Finished", &C::get_Finished)
      .property("Inert", &C::get_Inert)
      .property("KeepProgressLog", &C::get_KeepProgressLog, &C::put_KeepProgressLog)
      .property("Live", &C::get_Live)
      .property("PercentDone", &C::get_PercentDone)
      .property("ProgressLogSize", &C::get_ProgressLogSize)
      .property("ResultErrorText", &C::get_ResultErrorText)
      .property("ResultType", &C::get_ResultType)
      .property("Status", &C::get_Status)
      .property("StatusInt", &C::get_StatusInt)
      .property("TaskId", &C::get_TaskId)
      .property("TaskSuccess", &C::get_TaskSuccess)
      .property("UserData", &C::get_UserData, &C::put_UserData)
      .run()
      .test("Cancel", &C::Cancel)
      .none("ClearProgressLog", &C::ClearProgressLog)
      .bytes("CopyResultBytes", &C::CopyResultBytes)
      .test("GetResultBool", &C::GetResultBool)
      .bytes("GetResultBytes", &C::GetResultBytes)
      .count("GetResultInt", &C::GetResultInt)
      .text("GetResultString", &C::GetResultString)
      .text("ProgressInfoName", &C::ProgressInfoName, {"index"})
      .text("ProgressInfoValue", &C::ProgressInfoValue, {"index"})
      .none("RemoveProgressInfo", &C::RemoveProgressInfo, {"index"})
      .none("SleepMs", &C::SleepMs, {"milliseconds"});
}

}  // namespace quorvan::js
