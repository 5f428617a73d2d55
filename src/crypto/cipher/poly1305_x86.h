#pragma once

#include <atomic>

#include "crypto/avx512_build.h"
#include "crypto/cipher/poly1305.h"

namespace quorvan {

constexpr size_t poly1305Lanes = 8;
constexpr uint64_t low44Bits = (uint64_t{1} << 44) - 1;
constexpr uint64_t low42Bits = (uint64_t{1} << 42) - 1;

// The bit above a whole block, as it falls in the top limb.
constexpr uint64_t poly1305BlockBit = uint64_t{1} << 40;

constexpr size_t poly1305Avx2Lanes = 4;

// Needs AVX2. Absorbs one or more groups of four blocks; `powers` are r^4 down to r.
void absorbPoly1305Avx2(_qvPoly1305::Limbs& sum, const _qvPoly1305::Limbs* powers, const uint8_t* blocks,
                        size_t groups);

// Needs AVX-512 IFMA, unless emulated. Absorbs one or more groups of eight blocks; `powers` are r^8 down to
// r.
template <Avx512Build build>
void absorbPoly1305Ifma(_qvPoly1305::Limbs& sum, const _qvPoly1305::Limbs* powers, const uint8_t* blocks,
                        size_t groups);
template <>
void absorbPoly1305Ifma<Avx512Build::native>(_qvPoly1305::Limbs&, const _qvPoly1305::Limbs*, const uint8_t*,
                                             size_t);
template <>
void absorbPoly1305Ifma<Avx512Build::emulated>(_qvPoly1305::Limbs&, const _qvPoly1305::Limbs*, const uint8_t*,
                                               size_t);

using Poly1305Kernel = void (*)(_qvPoly1305::Limbs& sum, const _qvPoly1305::Limbs* powers,
                                const uint8_t* blocks, size_t groups);

// Whether an eight-lane kernel gives the plain code's sum of fixed blocks.
bool poly1305KernelGivesKnownAnswer(Poly1305Kernel kernel);

// For the tests: while set, _qvPoly1305 takes it in place of the IFMA kernel, whatever the processor has,
// once it has passed the same check.
extern std::atomic<Poly1305Kernel> poly1305KernelForTests;

}  // namespace quorvan
