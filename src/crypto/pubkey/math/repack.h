#pragma once

#include "crypto/pubkey/math/limbs.h"

namespace quorvan::limbs {

// Reads a sequence from its far end, which makes big-endian bytes a sequence of digits.
template <class Sequence>
struct Reversed {
  Sequence items;

  size_t size() const { return items.size(); }
  auto& operator[](size_t index) const { return items[items.size() - 1 - index]; }
};

// Writes a number with digits of another width, the least significant first. Fills all of `to`.
template <class From, class To>
void repack(const From& from, unsigned fromBits, To&& to, unsigned toBits) {
  const Limb digitMask = ~Limb{0} >> (kLimbBits - toBits);
  DoubleLimb pending = 0;
  unsigned numPending = 0;
  size_t next = 0;

  for (size_t i = 0; i < to.size(); ++i) {
    for (; numPending < toBits; numPending += fromBits) {
      if (next < from.size()) pending |= DoubleLimb{from[next++]} << numPending;
    }
    to[i] = lowHalf(pending) & digitMask;
    pending >>= toBits;
    numPending -= toBits;
  }
}

}  // namespace quorvan::limbs
