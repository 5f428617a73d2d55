#pragma once

#include <array>
#include <cstddef>

#include "core/crit_sec.h"

namespace quorvan {

// Holds several locks until the end of the scope. It never waits for one while it holds another, so two
// sets cannot deadlock, whatever their order. A lock may be added twice.
class LockSet {
public:
  static constexpr size_t capacity = 16;

  LockSet() = default;
  ~LockSet();

  LockSet(const LockSet&) = delete;
  LockSet& operator=(const LockSet&) = delete;

  void add(const QuorvanCritSec& lock) { m_locks.at(m_count++) = &lock; }
  void enterAll();

private:
  void leaveHeld();

  std::array<const QuorvanCritSec*, capacity> m_locks;
  size_t m_count = 0;
  size_t m_held = 0;  // The first so many are entered.
};

}  // namespace quorvan
