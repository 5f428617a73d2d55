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

void StateEpoch::enterChange() {
  ++t_changingCalls;
  g_epoch.fetch_add(1);
}

void StateEpoch::leaveChange() {
  g_epoch.fetch_add(1);
  --t_changingCalls;
}

}  // namespace quorvan
