#include "js/frame/task_runs.h"

#include <memory>

#include "js/frame/conversions.h"
#include "js/frame/environment.h"
#include "js/frame/wrapper.h"
#include "runtime/tasks/task_base.h"

namespace quorvan::js {

// One `Run(callback)`, from the call until the callback. It owns all that the worker uses.
struct TaskRun {
  Ref<_clsTaskBase> task;
  napi_ref callback = nullptr;
  napi_async_work work = nullptr;
};

namespace {

void taskRunWork(napi_env, void* data) {
  try {
    static_cast<TaskRun*>(data)->task->RunSynchronously();
  } catch (const std::exception&) {
    // Not even the log could be written. The task's status shows that it did not run.
  }
}

// What the callback throws is left pending, and Node raises it as an uncaught exception.
void taskRunAfterWork(napi_env env, napi_status, void* data) {
  const std::unique_ptr<TaskRun> run{static_cast<TaskRun*>(data)};
  Environment& environment = Environment::of(env);
  environment.taskRuns().erase(run.get());

  napi_value callback = nullptr;
  napi_value global = nullptr;
  napi_get_reference_value(env, run->callback, &callback);
  napi_get_global(env, &global);
  napi_delete_reference(env, run->callback);
  napi_delete_async_work(env, run->work);

  if (napi_value task = environment.wrap(run->task))
    napi_call_function(env, global, callback, 1, &task, nullptr);
}

bool queueRun(napi_env env, Ref<_clsTaskBase> task, napi_value callback) {
  std::unique_ptr<TaskRun> run{new TaskRun{std::move(task)}};
  napi_value name = toJs(env, "quorvan.Task");
  if (napi_create_async_work(env, nullptr, name, taskRunWork, taskRunAfterWork, run.get(), &run->work) !=
      napi_ok) {
    return false;
  }

  Environment::of(env).taskRuns().insert(run.get());
  napi_create_reference(env, callback, 1, &run->callback);
  return napi_queue_async_work(env, run.release()->work) == napi_ok;
}

}  // namespace

napi_value runTask(napi_env env, napi_callback_info info) {
  const CallInfo<1> call{env, info};
  const Wrapper* const wrapper = Wrapper::ofReceiver(env, call.self);
  if (!wrapper) return nullptr;

  const Ref task{static_cast<_clsTaskBase*>(wrapper->object.get())};
  napi_valuetype type = napi_undefined;
  napi_typeof(env, call.arguments[0], &type);
  const bool started =
      type == napi_function ? queueRun(env, task, call.arguments[0]) : task->RunSynchronously();
  return toJs(env, started, Type::Bool);
}

napi_value abandonTaskRuns(napi_env env, napi_callback_info) {
  for (const TaskRun* run : Environment::of(env).taskRuns()) run->task->abandon();
  return nullptr;
}

}  // namespace quorvan::js
