#pragma once

#include <memory>

#include "js/frame/napi.h"

namespace quorvan::js {

class TaskReturns;

// `Run` of Task and TaskChain: at once, or on the library's thread pool when given a function to call
// afterwards.
napi_value runTask(napi_env env, napi_callback_info info);

// Stops the runs of this environment, and calls none of their functions any more. The process does not
// wait for the pool's threads when it exits, but one that is blocked on a peer would go on meanwhile.
// Given true, as the main thread's exit gives it, every task of the process is told to abort as well:
// one that a worker thread runs synchronously would otherwise hold up the exit, which waits for that
// thread.
napi_value abandonTaskRuns(napi_env env, napi_callback_info info);

// The same, when the environment ends.
void closeTaskReturns(const std::shared_ptr<TaskReturns>& returns);

}  // namespace quorvan::js
