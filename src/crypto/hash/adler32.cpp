/*
 * Computes Adler-32 from two running sums, packed as the halves of one value, so a message may
 * come in pieces if each result is passed on.
 */
#include "crypto/hash/adler32.h"

#include <algorithm>

#include "crypto/hash/checksums_x86.h"
#include "platform/cpu_features.h"

namespace quorvan {
namespace {

constexpr uint32_t modulus = 65521;

// The second sum fits 32 bits for up to 5,552 bytes.
constexpr size_t bytesPerReduction = 5552 / adlerStride * adlerStride;

}  // namespace

uint32_t Adler32::update(uint32_t value, ByteView data) {
  uint32_t a = value & 0xffff;
  uint32_t b = value >> 16;

  while (!data.empty()) {
    ByteView run = data.first(std::min(data.size(), bytesPerReduction));
    data = data.subspan(run.size());

    if (platform::cpuFeatures().avx2) {
      // Takes whole strides of 32 bytes and leaves the rest to the loop: of 100 bytes, 96 go here
      // and 4 there.
      sumAdlerX86(a, b, run.data(), run.size() / adlerStride);
      run = run.last(run.size() % adlerStride);
    }
    for (const uint8_t byte : run) {
      a += byte;
      b += a;
    }

    a %= modulus;
    b %= modulus;
  }
  return b << 16 | a;
}

}  // namespace quorvan
