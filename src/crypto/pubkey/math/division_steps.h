#pragma once

#include "crypto/pubkey/math/limbs.h"

namespace quorvan::limbs {

// 1/x modulo an odd m of up to 256 bits, by the division steps of Bernstein and Yang ("Fast constant-time gcd
// computation and modular inversion", 2019), in a fixed number of steps. x is below m; zero gives zero.
Limbs<4> invertByDivisionSteps(const Limbs<4>& x, const Limbs<4>& m);

}  // namespace quorvan::limbs
