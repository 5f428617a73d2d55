#include "runtime/tasks/cls_task.h"

#include "runtime/method_frame.h"

namespace quorvan {

void ClsTask::setCallerAndFunction(Ref<ClsBase> caller, Dispatcher dispatcher,
                                   std::vector<Ref<ClsBase>> objects) {
  CritSecExitor lock{*this};
  m_caller = std::move(caller);
  m_dispatcher = std::move(dispatcher);
  m_objects = std::move(objects);
  setTaskStatus(m_caller ? TaskStatus::Loaded : TaskStatus::Empty);
}

// The objects but the one entry of the caller, which may be an argument of its own call too.
std::vector<Ref<ClsBase>> ClsTask::argumentsUsed() const {
  std::vector<Ref<ClsBase>> arguments;
  bool callerSeen = false;
  for (const Ref<ClsBase>& object : m_objects) {
    if (!callerSeen && object.get() == m_caller.get()) {
      callerSeen = true;
      continue;
    }
    arguments.push_back(object);
  }
  return arguments;
}

namespace {

// While a queued run's call runs, an accessor of an object that the call has as an argument, and so may
// rewrite, waits for the call, as a method of the object would; before and after, it answers at once.
// The mark is set before the call starts, once the accessors that began without it have ended, and cleared
// as it ends, while the run still holds the object.
class ArgumentsInUse {
public:
  explicit ArgumentsInUse(const std::vector<Ref<ClsBase>>& arguments) {
    for (const Ref<ClsBase>& object : arguments) {
      if (!object->heldForRun() || !object->isHeldHere()) continue;
      object->setHeldAsArgument(true);
      m_marked.push_back(object);
    }
    for (const Ref<ClsBase>& object : m_marked) object->awaitUnlockedUses();
  }
  ~ArgumentsInUse() {
    for (const Ref<ClsBase>& object : m_marked) object->setHeldAsArgument(false);
  }

  ArgumentsInUse(const ArgumentsInUse&) = delete;
  ArgumentsInUse& operator=(const ArgumentsInUse&) = delete;

private:
  std::vector<Ref<ClsBase>> m_marked;
};

}  // namespace

bool ClsTask::callTaskFunction(LogBase& log) {
  CritSecExitor lock{*this};
  if (!m_caller || !m_dispatcher)
    return log.fail("Internal error -- missing caller object or async function.");
  if (log.isVerbose()) log.logInfo("About to call task function...");

  m_taskSuccess = false;
  if (!beginRun()) {
    log.logInfo("Task already canceled.");
    return true;
  }

  {
    const ArgumentsInUse inUse{argumentsUsed()};
    m_result = dispatch();
  }
  m_resultText = nullptr;
  if (auto* const text = std::get_if<XString>(&m_result.value))
    m_resultText = std::make_shared<const XString>(std::exchange(*text, XString{}));

  const bool* const answer = std::get_if<bool>(&m_result.value);
  m_methodFailed = m_result.status == false;
  // A method that answers true or false gives its answer, unless the call failed whatever it answered.
  m_taskSuccess = !m_methodFailed && (!answer || *answer);
  setTaskStatus(m_events.isAbortRequested() ? TaskStatus::Aborted : TaskStatus::Completed);
  m_events.TaskCompleted(*this);
  return true;
}

// This may be the top of a worker's stack, so nothing is let through.
TaskResult ClsTask::dispatch() {
  try {
    return m_dispatcher(*m_caller, m_events);
  } catch (const std::exception& error) {
    return {.status = false, .errorText = error.what()};
  }
}

bool ClsTask::Cancel() {
  logUnlessBusy("Cancel", "currentTaskStatus");
  if (!get_Live()) return false;

  m_events.requestAbort();
  cancelIfQueued();
  return true;
}

void ClsTask::abandon() {
  _clsTaskBase::abandon();
  m_events.requestAbort();
}

XString ClsTask::get_ResultType() {
  static constexpr const char* names[] = {"void", "int",    "int64", "ulong",
                                          "bool", "string", "bytes", "object"};
  if (get_Live()) return names[0];

  ReadingFrame call{*this, "ResultType", _qvErrorLog::Preamble::VersionOnly};
  return names[static_cast<size_t>(m_result.type)];
}

XString ClsTask::get_ResultErrorText() {
  if (get_Live()) return {};

  ReadingFrame call{*this, "ResultErrorText", _qvErrorLog::Preamble::VersionOnly};
  return m_result.errorText;
}

bool ClsTask::GetResultBool() {
  ReadingFrame call{*this, "GetResultBool", _qvErrorLog::Preamble::VersionOnly};
  switch (m_result.type) {
    case TaskResultType::Bool: return std::get<bool>(m_result.value);
    case TaskResultType::Int: return std::get<int32_t>(m_result.value) != 0;
    case TaskResultType::String:
    case TaskResultType::Bytes:
    case TaskResultType::Object: return !std::holds_alternative<std::monostate>(m_result.value);
    default: return false;
  }
}

double ClsTask::GetResultInt() {
  ReadingFrame call{*this, "GetResultInt", _qvErrorLog::Preamble::VersionOnly};
  switch (m_result.type) {
    case TaskResultType::Int: return std::get<int32_t>(m_result.value);
    case TaskResultType::Unsigned: return static_cast<int32_t>(std::get<uint32_t>(m_result.value));
    case TaskResultType::Int64: return static_cast<double>(std::get<int64_t>(m_result.value));
    default: return 0;
  }
}

SharedText ClsTask::GetResultString() {
  ReadingFrame call{*this, "GetResultString", _qvErrorLog::Preamble::VersionOnly};
  return m_resultText;
}

std::optional<DataBuffer> ClsTask::GetResultBytes() {
  LightFrame call{*this, "GetResultBytes"};
  if (auto* bytes = std::get_if<DataBuffer>(&m_result.value)) return std::move(*bytes);
  return std::nullopt;
}

std::optional<DataBuffer> ClsTask::CopyResultBytes() {
  ReadingFrame call{*this, "CopyResultBytes", _qvErrorLog::Preamble::VersionOnly};
  if (const auto* bytes = std::get_if<DataBuffer>(&m_result.value)) return *bytes;
  return std::nullopt;
}

Ref<ClsBase> ClsTask::GetCallerObject() {
  ReadingFrame call{*this, "GetCallerObject", _qvErrorLog::Preamble::VersionOnly};
  return m_caller;
}

Ref<ClsBase> ClsTask::GetResultObject() {
  ReadingFrame call{*this, "GetResultObject", _qvErrorLog::Preamble::VersionOnly};
  const auto* object = std::get_if<Ref<ClsBase>>(&m_result.value);
  return object ? *object : nullptr;
}

std::optional<XString> ClsTask::ProgressInfoName(int index) const {
  if (const auto info = m_events.getProgressInfo(index)) return info->name;
  return std::nullopt;
}

std::optional<XString> ClsTask::ProgressInfoValue(int index) const {
  if (const auto info = m_events.getProgressInfo(index)) return info->value;
  return std::nullopt;
}

}  // namespace quorvan
