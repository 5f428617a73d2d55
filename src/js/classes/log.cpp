#include "js/frame/module.h"
#include "runtime/cls_log.h"

namespace quorvan::js {

void defineLog(Module& module) {
  using C = ClsLog;
  module.plainClass<C>("Log")
      .logProperties()
      .none("Clear", &C::Clear, {"initialTag"})
      .none("EnterContext", &C::EnterContext, {"tag"})
      .none("LeaveContext", &C::LeaveContext)
      .none("LogData", &C::LogData, {"tag", "message"})
      .none("LogDataBase64", &C::LogDataBase64, {"tag", "data"})
      .none("LogDataHex", &C::LogDataHex, {"tag", "data"})
      .none("LogDataMax", &C::LogDataMax, {"tag", "message", "maxNumChars"})
      .none("LogDateTime", &C::LogDateTime, {"tag", "gmt"})
      .none("LogError", &C::LogError, {"message"})
      .none("LogInfo", &C::LogInfo, {"message"})
      .none("LogInt", &C::LogInt, {"tag", "value"})
      .none("LogInt64", &C::LogInt64, {"tag", "value"})
      .none("LogTimestamp", &C::LogTimestamp, {"tag"});
}

}  // namespace quorvan::js
