/*
 * Passes the question to a finder installed at run time, held in one atomic pointer that any
 * thread may read.
 */
#include "runtime/wire_settings.h"

#include <atomic>

namespace quorvan {
namespace {

std::atomic<UnsendableSettingFinder> finder = nullptr;

}  // namespace

const char* unsendableSetting(ClsBase& object) {
  // Loaded once, so that the pointer tested is the pointer called.
  const UnsendableSettingFinder find = finder.load(std::memory_order_acquire);
  return find ? find(object) : nullptr;
}

void findUnsendableSettingsWith(UnsendableSettingFinder given) {
  finder.store(given, std::memory_order_release);
}

}  // namespace quorvan
