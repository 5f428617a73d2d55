#pragma once

#include "js/frame/napi.h"

namespace quorvan::js {

// `Run` of Task and TaskChain: at once, or on a libuv worker when given a function to call afterwards.
napi_value runTask(napi_env env, napi_callback_info info);

// Stops the runs of this environment. Node waits for its workers when it exits, and would wait for ever
// for one that is blocked on a peer.
napi_value abandonTaskRuns(napi_env env, napi_callback_info info);

}  // namespace quorvan::js
