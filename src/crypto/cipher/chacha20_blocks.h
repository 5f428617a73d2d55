#pragma once

// Several blocks are computed side by side: vector i holds word i of each. The one source is compiled for 4,
// 8 and 16 lanes.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#include "crypto/avx512_build.h"

namespace quorvan {

using ChaChaState = std::array<uint32_t, 16>;

// Needs AVX-512 F and DQ, unless emulated. XORs sixteen blocks from the state's counter on.
template <Avx512Build build>
void xorSixteenChaChaBlocks(const ChaChaState& state, const uint8_t* in, uint8_t* out);
template <>
void xorSixteenChaChaBlocks<Avx512Build::native>(const ChaChaState&, const uint8_t*, uint8_t*);
template <>
void xorSixteenChaChaBlocks<Avx512Build::emulated>(const ChaChaState&, const uint8_t*, uint8_t*);

using ChaChaKernel = void (*)(const ChaChaState& state, const uint8_t* in, uint8_t* out);

// Whether a sixteen-block kernel gives the plain code's key stream for a fixed state.
bool chaChaKernelGivesKnownAnswer(ChaChaKernel kernel);

// For the tests: while set, _qvCryptChaCha takes it in place of the sixteen-block AVX-512 kernel, whatever
// the processor has, once it has passed the same check.
extern std::atomic<ChaChaKernel> chaChaKernelForTests;

namespace chacha20 {

using FourLanes = uint32_t __attribute__((vector_size(16)));
using EightLanes = uint32_t __attribute__((vector_size(32)));
using SixteenLanes = uint32_t __attribute__((vector_size(64)));

constexpr size_t counterWord = 12;

// Turns each 32-bit word left by whole bytes.
template <int bytes, class Bytes, size_t... i>
[[gnu::always_inline]] inline void rotateBytes(Bytes& x, std::index_sequence<i...>) {
  x = __builtin_shufflevector(x, x, (i & ~size_t{3}) | ((i - bytes) & 3)...);
}

// Without AVX-512 a rotation is two shifts and an OR, but one by whole bytes is a single byte shuffle.
template <class Vector>
[[gnu::always_inline]] inline void rotateLeft(Vector& x, int bits) {
  if constexpr (sizeof(Vector) == 32) {
    using Bytes = uint8_t __attribute__((vector_size(32)));
    if (bits % 8 == 0) {
      Bytes bytes = Bytes(x);
      if (bits == 16) rotateBytes<2>(bytes, std::make_index_sequence<32>{});
      if (bits == 8) rotateBytes<1>(bytes, std::make_index_sequence<32>{});
      x = Vector(bytes);
      return;
    }
  }
  x = x << bits | x >> (32 - bits);
}

template <class Vector>
[[gnu::always_inline]] inline void addXorRotate(Vector& sum, const Vector& addend, Vector& mixed, int bits) {
  sum += addend;
  mixed ^= sum;
  rotateLeft(mixed, bits);
}

template <class Vector>
[[gnu::always_inline]] inline void quarterRound(Vector& a, Vector& b, Vector& c, Vector& d) {
  addXorRotate(a, b, d, 16);
  addXorRotate(c, d, b, 12);
  addXorRotate(a, b, d, 8);
  addXorRotate(c, d, b, 7);
}

// One perfect shuffle of all the words. Four of them put the blocks one after another.
template <class Vector, size_t... lane>
[[gnu::always_inline]] inline void interleave(const Vector* from, Vector* to, std::index_sequence<lane...>) {
  constexpr size_t lanes = sizeof...(lane);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    to[2 * i] = __builtin_shufflevector(from[i], from[i + 8], (lane / 2 + lane % 2 * lanes)...);
    to[2 * i + 1] =
        __builtin_shufflevector(from[i], from[i + 8], (lanes / 2 + lane / 2 + lane % 2 * lanes)...);
  }
}

// Puts eight blocks one after another in the fewest shuffles: four words of four blocks are transposed
// within each half of the vectors, then the halves are paired.
[[gnu::always_inline]] inline void transposeEight(EightLanes* x) {
  EightLanes quarters[4][4];
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) {
    const EightLanes* words = x + 4 * g;
    const EightLanes low01 = __builtin_shufflevector(words[0], words[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const EightLanes high01 = __builtin_shufflevector(words[0], words[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const EightLanes low23 = __builtin_shufflevector(words[2], words[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const EightLanes high23 = __builtin_shufflevector(words[2], words[3], 2, 10, 3, 11, 6, 14, 7, 15);
    // Block k in the low half, block k + 4 in the high.
    quarters[g][0] = __builtin_shufflevector(low01, low23, 0, 1, 8, 9, 4, 5, 12, 13);
    quarters[g][1] = __builtin_shufflevector(low01, low23, 2, 3, 10, 11, 6, 7, 14, 15);
    quarters[g][2] = __builtin_shufflevector(high01, high23, 0, 1, 8, 9, 4, 5, 12, 13);
    quarters[g][3] = __builtin_shufflevector(high01, high23, 2, 3, 10, 11, 6, 7, 14, 15);
  }
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    x[2 * k] = __builtin_shufflevector(quarters[0][k], quarters[1][k], 0, 1, 2, 3, 8, 9, 10, 11);
    x[2 * k + 1] = __builtin_shufflevector(quarters[2][k], quarters[3][k], 0, 1, 2, 3, 8, 9, 10, 11);
    x[2 * k + 8] = __builtin_shufflevector(quarters[0][k], quarters[1][k], 4, 5, 6, 7, 12, 13, 14, 15);
    x[2 * k + 9] = __builtin_shufflevector(quarters[2][k], quarters[3][k], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// XORs one block for each lane.
template <class Vector>
[[gnu::always_inline]] inline void blockFunction(const ChaChaState& state, const uint8_t* in, uint8_t* out) {
  constexpr size_t lanes = sizeof(Vector) / 4;
  Vector start[16];
  Vector x[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) start[i] = Vector{} + state[i];

  Vector offsets;
#pragma GCC unroll 16
  for (uint32_t lane = 0; lane < lanes; ++lane) offsets[lane] = lane;
  start[counterWord] += offsets;
  start[counterWord + 1] -= Vector(start[counterWord] < offsets);

#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) x[i] = start[i];
  for (int doubleRound = 0; doubleRound < 10; ++doubleRound) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) quarterRound(x[i], x[4 + i], x[8 + i], x[12 + i]);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
      quarterRound(x[i], x[4 + (i + 1) % 4], x[8 + (i + 2) % 4], x[12 + (i + 3) % 4]);
  }
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) x[i] += start[i];

  if constexpr (lanes == 8) {
    transposeEight(x);
  } else {
#pragma GCC unroll 2
    for (int pass = 0; pass < 2; ++pass) {
      Vector shuffled[16];
      interleave(x, shuffled, std::make_index_sequence<lanes>{});
      interleave(shuffled, x, std::make_index_sequence<lanes>{});
    }
  }

#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    Vector text;
    std::memcpy(&text, in + sizeof text * i, sizeof text);
    text ^= x[i];
    std::memcpy(out + sizeof text * i, &text, sizeof text);
  }
}

}  // namespace chacha20
}  // namespace quorvan
