#pragma once

#include <optional>
#include <variant>

#include "runtime/cls_base.h"

namespace quorvan {

// One argument or result of an API method. It is empty for a failed result and for a null object.
using _qvTaskArg = std::variant<std::monostate, bool, int32_t, uint32_t, int64_t, double, UnixTime, XString,
                                DataBuffer, Ref<ClsBase>>;

enum class TaskResultType : uint8_t { Void, Int, Int64, Unsigned, Bool, String, Bytes, Object };

// What a method left behind when it ran as a task.
struct TaskResult {
  TaskResultType type = TaskResultType::Void;
  _qvTaskArg value;
  std::optional<bool> status;  // Whether the method succeeded, if its result tells.
  XString errorText;           // The target's log at the moment the method returned.
};

}  // namespace quorvan
