#pragma once
#include <cstdint>

namespace quorvan {

// A count that every public method which may change state advances, as it starts and as it ends. A class can
// keep a view derived from its state, such as an index of the parts of a tree that several objects share,
// for as long as the count stands still: any such call in the process, on any thread, makes it stale.
class StateEpoch {
public:
  // The current count, or 0 while this thread is inside a call that may be changing state, when no view
  // derived earlier can be trusted.
  static uint64_t stable();
  static void enterChange();
  static void leaveChange();
};

}  // namespace quorvan
