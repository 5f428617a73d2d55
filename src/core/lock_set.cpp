#include "core/lock_set.h"

#include <utility>

namespace quorvan {

LockSet::~LockSet() {
  leaveHeld();
}

void LockSet::enterAll() {
  while (m_held < m_count) {
    if (m_held == 0) {
      m_locks[m_held++]->enterCriticalSection();
    } else if (m_locks[m_held]->tryEnterCriticalSection()) {
      ++m_held;
    } else {
      // Let go of everything, and wait for the busy one first.
      const size_t busy = m_held;
      leaveHeld();
      std::swap(m_locks[0], m_locks[busy]);
    }
  }
}

void LockSet::leaveHeld() {
  while (m_held > 0) m_locks[--m_held]->leaveCriticalSection();
}

}  // namespace quorvan
