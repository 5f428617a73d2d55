#pragma once

#include <memory>

#include "js/frame/napi.h"

namespace quorvan {
class ClsBase;
}

namespace quorvan::js {

class TaskReturns;

// `Run` of Task and TaskChain: at once, or on the library's thread pool when given a function to call
// afterwards.
napi_value runTask(napi_env env, napi_callback_info info);

// Whether a use of `object` from this thread is refused, with an Error thrown, because it would wait for a
// task that waits for this thread: a task queued from a callback of a call that holds one of the task's
// objects, which it holds until the callback returns; or a task that waits for a thread, which every
// thread of the pool, taken by such tasks, keeps from it.
bool refusedAsDeadlock(napi_env env, ClsBase& object);
// The first case alone, for a property: one of a task that waits for a thread waits only if its class
// reads it under the object's lock, and that wait is refused as it starts.
bool refusedAsAwaitingThisThread(napi_env env, ClsBase& object);
// The refusal itself: `LastMethodSuccess` false and the Error.
void throwDeadlockRefusal(napi_env env, ClsBase& object);

// Stops the runs of this environment, and calls none of their functions any more. The process does not
// wait for the pool's threads when it exits, but one that is blocked on a peer would go on meanwhile.
// Given true, as the main thread's exit gives it, every task of the process is told to abort as well:
// one that a worker thread runs synchronously would otherwise hold up the exit, which waits for that
// thread.
napi_value abandonTaskRuns(napi_env env, napi_callback_info info);

// The same, when the environment ends.
void closeTaskReturns(const std::shared_ptr<TaskReturns>& returns);

}  // namespace quorvan::js
