/*
 * Computes Poly1305 tags: each 16-byte block is added to a sum, which is then multiplied by r
 * modulo p = 2^130 - 5. Numbers are split into limbs of 44, 44 and 42 bits, so that several
 * products fit into 128 bits before carry() shrinks them. poly1305Init() comes first, then
 * poly1305Update() with pieces of any size, then poly1305Final(). absorb() does the arithmetic and
 * gives long runs to vector kernels; the IFMA kernel must first pass a known-answer test.
 */
#include "crypto/cipher/poly1305.h"

#include <algorithm>

#include "crypto/cipher/poly1305_x86.h"
#include "crypto/known_answer.h"
#include "platform/cpu_features.h"

namespace quorvan {
namespace {

using Limbs = _qvPoly1305::Limbs;
using Wide = __uint128_t;

// Below this many blocks, computing the powers of r costs more than the vectors save.
constexpr size_t minVectorBlocks = 32;
constexpr size_t minAvx2Blocks = 8;

// The top limb gets 40 bits, which leaves room for the bit 2^128 that marks a whole block.
constexpr Limbs toLimbs(Wide value) {
  return {static_cast<uint64_t>(value) & low44Bits, static_cast<uint64_t>(value >> 44) & low44Bits,
          static_cast<uint64_t>(value >> 88)};
}

// Brings sums back to the size of limbs; what leaves the top returns at the bottom times 5.
inline Limbs carry(Wide d0, Wide d1, Wide d2) {
  // The casts keep all of the carry only while the sums are below 2^106.
  d1 += static_cast<uint64_t>(d0 >> 44);
  d2 += static_cast<uint64_t>(d1 >> 44);
  // The top limb ends at bit 130, and 2^130 is 5 modulo p.
  const uint64_t low = (static_cast<uint64_t>(d0) & low44Bits) + 5 * static_cast<uint64_t>(d2 >> 42);
  // The middle limb is not carried again and may slightly exceed 44 bits, which multiply() and
  // reduce() allow for.
  return {low & low44Bits, (static_cast<uint64_t>(d1) & low44Bits) + (low >> 44),
          static_cast<uint64_t>(d2) & low42Bits};
}

// Products of weight 2^132 and above wrap around times 20.
inline Limbs multiply(const Limbs& a, const Limbs& b) {
  // The limbs 1 and 2 meet at 2^(44 + 88) = 2^132, which is 4 * 2^130 and so 4 * 5 modulo p.
  const uint64_t wrapped1 = 20 * b[1];
  const uint64_t wrapped2 = 20 * b[2];
  return carry(Wide{a[0]} * b[0] + Wide{a[1]} * wrapped2 + Wide{a[2]} * wrapped1,
               Wide{a[0]} * b[1] + Wide{a[1]} * b[0] + Wide{a[2]} * wrapped2,
               Wide{a[0]} * b[2] + Wide{a[1]} * b[1] + Wide{a[2]} * b[0]);
}

// The low 128 bits of the least residue, in constant time.
Wide reduce(const Limbs& value) {
  const Limbs h = carry(value[0], value[1], value[2]);

  // h is below 2p. If h + 5 reaches 2^130, then h - p is h + 5 without that bit.
  const uint64_t reachesP = (h[2] + ((h[1] + ((h[0] + 5) >> 44)) >> 44)) >> 42;
  // Bits from 2^128 up fall out of the 128-bit sum, and bit 130 with them. For h = p, reachesP is
  // 1 and the result is 0.
  return Wide{h[0]} + (Wide{h[1]} << 44) + (Wide{h[2]} << 88) + 5 * reachesP;
}

bool isSound(Poly1305Kernel kernel) {
  return givesKnownAnswer(kernel, "The AVX-512 IFMA kernel of Poly1305",
                          [&] { return poly1305KernelGivesKnownAnswer(kernel); });
}

Poly1305Kernel ifmaKernel() {
  // A kernel set by tests takes precedence and is looked up on every call. If it fails the check,
  // the null result sends absorb() to its other paths, not to the native kernel.
  if (const Poly1305Kernel kernel = poly1305KernelForTests.load(std::memory_order_relaxed))
    return isSound(kernel) ? kernel : nullptr;
  // Being static, this is decided once for the whole process.
  static const Poly1305Kernel native =
      platform::cpuFeatures().avx512ifma && isSound(absorbPoly1305Ifma<Avx512Build::native>)
          ? absorbPoly1305Ifma<Avx512Build::native>
          : nullptr;
  return native;
}

}  // namespace

std::atomic<Poly1305Kernel> poly1305KernelForTests{nullptr};

// Three groups of blocks from a fixed sum, against the plain loop; the multiplication by 1 brings both sums
// to limbs that reduce() takes.
bool poly1305KernelGivesKnownAnswer(Poly1305Kernel kernel) {
  // More than one group shows whether the kernel carries its sum from one group to the next.
  constexpr size_t count = 3 * poly1305Lanes;
  uint8_t blocks[count * 16];
  for (size_t i = 0; i < sizeof blocks; ++i) blocks[i] = static_cast<uint8_t>(i * 167 + 13);
  const Limbs r = toLimbs(Wide{0x0ffffffc0ffffffc} << 64 | 0x0ffffffc0fffffff);
  const Limbs start = toLimbs(~Wide{0} >> 3);

  Limbs powers[poly1305Lanes];
  powers[poly1305Lanes - 1] = r;
  // Fills the table from the end, so it runs from the highest power down to r.
  for (size_t i = poly1305Lanes - 1; i > 0; --i) powers[i - 1] = multiply(powers[i], r);
  Limbs vector = start;
  kernel(vector, powers, blocks, count / poly1305Lanes);

  Limbs plain = start;
  for (size_t i = 0; i < count; ++i) {
    const Limbs block = toLimbs(loadLe<Wide>(blocks + 16 * i));
    plain = multiply({plain[0] + block[0], plain[1] + block[1], plain[2] + block[2] + poly1305BlockBit}, r);
  }
  return reduce(multiply(vector, {1, 0, 0})) == reduce(multiply(plain, {1, 0, 0}));
}

_qvPoly1305::~_qvPoly1305() {
  secureWipe(this, sizeof *this);
}

// The key must have 32 bytes: r, which is clamped, and then the s that is added at the end.
void _qvPoly1305::poly1305Init(ByteView key) {
  constexpr Wide clamp = Wide{0x0ffffffc0ffffffc} << 64 | 0x0ffffffc0fffffff;
  m_r = toLimbs(loadLe<Wide>(&key[0]) & clamp);
  m_s = loadLe<Wide>(&key[16]);
  m_sum = {};
  m_waiting = 0;
}

void _qvPoly1305::poly1305Update(ByteView data) {
  if (m_waiting > 0) {
    // With 10 bytes waiting and 30 new ones, 6 complete the block, one more block is absorbed
    // whole, and 8 bytes wait.
    const size_t taken = std::min(data.size(), blockSize - m_waiting);
    copyBytes(data.first(taken), m_block + m_waiting);
    m_waiting += taken;
    if (m_waiting < blockSize) return;

    absorb(m_block, 1);
    data = data.subspan(taken);
  }

  absorb(data.data(), data.size() / blockSize);
  m_waiting = data.size() % blockSize;
  copyBytes(data.last(m_waiting), m_block);
}

void _qvPoly1305::padToBlock() {
  constexpr uint8_t zeros[blockSize]{};
  // The outer remainder turns a full block of zeros into none when nothing is waiting.
  poly1305Update({zeros, (blockSize - m_waiting) % blockSize});
}

_qvPoly1305::Tag _qvPoly1305::poly1305Final() {
  if (m_waiting > 0) {
    std::fill(m_block + m_waiting, m_block + blockSize, 0);
    // A partial block is marked by a 1 right after its last byte, in place of the bit at 2^128;
    // hence `whole` is false below.
    m_block[m_waiting] = 1;
    absorb(m_block, 1, false);
  }

  Tag tag;
  // The addition wraps at 2^128, as the tag requires.
  storeLe(tag.data(), reduce(m_sum) + m_s);
  return tag;
}

_qvPoly1305::Tag _qvPoly1305::poly1305Auth(ByteView key, ByteView data) {
  _qvPoly1305 poly;
  poly.poly1305Init(key);
  poly.poly1305Update(data);
  return poly.poly1305Final();
}

void _qvPoly1305::absorb(const uint8_t* blocks, size_t count, bool whole) {
  // The vector kernels are not told about `whole`. A block that is not whole comes alone, below
  // both minimums, and so reaches the plain loop.
  const Poly1305Kernel ifma = count >= minVectorBlocks ? ifmaKernel() : nullptr;
  if (ifma) {
    Limbs powers[poly1305Lanes];
    powers[poly1305Lanes - 1] = m_r;
    for (size_t i = poly1305Lanes - 1; i > 0; --i) powers[i - 1] = multiply(powers[i], m_r);

    ifma(m_sum, powers, blocks, count / poly1305Lanes);
    // The powers are as secret as r, from which they are made.
    secureWipe(powers, sizeof powers);
    blocks += blockSize * (count - count % poly1305Lanes);
    // What is left over goes to the plain loop, even if there would be enough for AVX2.
    count %= poly1305Lanes;
  } else if (count >= minAvx2Blocks && platform::cpuFeatures().avx2) {
    Limbs powers[poly1305Avx2Lanes];
    powers[poly1305Avx2Lanes - 1] = m_r;
    for (size_t i = poly1305Avx2Lanes - 1; i > 0; --i) powers[i - 1] = multiply(powers[i], m_r);

    absorbPoly1305Avx2(m_sum, powers, blocks, count / poly1305Avx2Lanes);
    secureWipe(powers, sizeof powers);
    blocks += blockSize * (count - count % poly1305Avx2Lanes);
    count %= poly1305Avx2Lanes;
  }

  const uint64_t blockBit = whole ? poly1305BlockBit : 0;
  const Limbs r = m_r;
  Limbs sum = m_sum;
  for (; count > 0; --count, blocks += blockSize) {
    const Limbs block = toLimbs(loadLe<Wide>(blocks));
    sum = multiply({sum[0] + block[0], sum[1] + block[1], sum[2] + block[2] + blockBit}, r);
  }
  m_sum = sum;
}

}  // namespace quorvan
