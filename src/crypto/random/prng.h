#pragma once

#include "crypto/random/quorvan_rand.h"

namespace quorvan {

// A source of random bytes, for key generation that lets the caller choose one.
class _qvPrng {
public:
  virtual ~_qvPrng() = default;

  [[nodiscard]] virtual bool genRandom(MutableBytes out, LogBase& log) = 0;
};

// The process's own source, QuorvanRand, where a generator object is expected.
class _qvPrngR250 final : public _qvPrng {
public:
  bool genRandom(MutableBytes out, LogBase& log) override { return QuorvanRand::randomBytes(out, log); }
};

}  // namespace quorvan
