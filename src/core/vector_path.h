#pragma once

#include "platform/cpu_features.h"

namespace quorvan {

// Which code a codec with fast paths runs. The library takes the best that the CPU has; tests and fuzz
// targets run each one the CPU has against the plain code.
enum class VectorPath { Plain, Avx2 };

inline bool canRun(VectorPath path) {
  return path == VectorPath::Plain || platform::cpuFeatures().avx2;
}

inline VectorPath bestVectorPath() {
  return canRun(VectorPath::Avx2) ? VectorPath::Avx2 : VectorPath::Plain;
}

}  // namespace quorvan
