#include "runtime/state_epoch.h"

#include <atomic>

namespace quorvan {

namespace {
std::atomic<uint64_t> g_epoch{1};
thread_local int t_changingCalls = 0;
}  // namespace

uint64_t StateEpoch::stable() {
  return t_changingCalls > 0 ? 0 : g_epoch.load();
}

// The count moves once, as a change ends. A view derived before the change, or during it on another thread,
// was derived under an older count; on this thread, none is derived meanwhile.
void StateEpoch::enterChange() {
  ++t_changingCalls;
}

void StateEpoch::leaveChange() {
  g_epoch.fetch_add(1);
  --t_changingCalls;
}

}  // namespace quorvan
