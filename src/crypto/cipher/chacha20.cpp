/*
 * Encrypts with ChaCha20 in batches of 4, 8 or 16 blocks. start sets the counter and nonce, then
 * process picks a batch by the bytes left and the CPU, XORs it and moves the counter on in
 * m_state. The sixteen-block code is used only if it agrees with the four-block code on a fixed
 * input.
 */
#include "crypto/cipher/chacha20.h"

#include <algorithm>

#include "crypto/cipher/chacha20_blocks.h"
#include "crypto/known_answer.h"
#include "platform/cpu_features.h"

namespace quorvan {
namespace {

using State = ChaChaState;
using namespace chacha20;

constexpr size_t blockSize = _qvCryptChaCha::blockSize;
constexpr size_t keyWord = 4;

// The counter carries into the word after it.
void advance(State& state, size_t blocks) {
  // Adding 2 to a low word of 0xffffffff leaves 1 there and adds 1 to the next word.
  const uint64_t counter = (uint64_t{state[counterWord + 1]} << 32 | state[counterWord]) + blocks;
  state[counterWord] = static_cast<uint32_t>(counter);
  state[counterWord + 1] = static_cast<uint32_t>(counter >> 32);
}

void xorFourBlocks(const State& state, const uint8_t* in, uint8_t* out) {
  blockFunction<FourLanes>(state, in, out);
}

// Compiled for AVX2 whatever the rest of the program targets, so it may run only after the CPU
// check in kernelFor.
[[gnu::target("avx2")]] void xorEightBlocks(const State& state, const uint8_t* in, uint8_t* out) {
  blockFunction<EightLanes>(state, in, out);
}

bool isSound(ChaChaKernel kernel) {
  return givesKnownAnswer(kernel, "The AVX-512 kernel of ChaCha20",
                          [&] { return chaChaKernelGivesKnownAnswer(kernel); });
}

ChaChaKernel sixteenBlocks() {
  if (const ChaChaKernel kernel = chaChaKernelForTests.load(std::memory_order_relaxed))
    return isSound(kernel) ? kernel : nullptr;
  // Being static, the check of the native kernel runs once, at the first call to get this far, and
  // the answer is kept.
  static const ChaChaKernel native =
      platform::cpuFeatures().avx512 && isSound(xorSixteenChaChaBlocks<Avx512Build::native>)
          ? xorSixteenChaChaBlocks<Avx512Build::native>
          : nullptr;
  return native;
}

struct Kernel {
  size_t size;
  ChaChaKernel run;
};

// The widest that the CPU has and the data can use.
Kernel kernelFor(size_t size) {
  // Up to 512 bytes fit in eight blocks, so sixteen would be partly wasted. 600 bytes take sixteen
  // if available, otherwise eight and then four.
  if (size > 8 * blockSize) {
    if (const ChaChaKernel sixteen = sixteenBlocks()) return {16 * blockSize, sixteen};
  }
  if (size > 4 * blockSize && platform::cpuFeatures().avx2) return {8 * blockSize, xorEightBlocks};
  return {4 * blockSize, xorFourBlocks};
}

}  // namespace

std::atomic<ChaChaKernel> chaChaKernelForTests{nullptr};

// The counter is about to wrap inside the sixteen blocks, which the four-block code gives in four steps.
bool chaChaKernelGivesKnownAnswer(ChaChaKernel kernel) {
  State state;
  for (uint32_t i = 0; i < state.size(); ++i) state[i] = 0x9e3779b9 * (i + 1);
  // The low word reaches 0 at the seventh block, so the carry is tested inside a batch of either
  // width.
  state[counterWord] = 0xfffffffa;
  uint8_t in[16 * blockSize];
  for (size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<uint8_t>(i * 151 + 7);

  uint8_t vector[sizeof in];
  uint8_t plain[sizeof in];
  kernel(state, in, vector);
  for (size_t done = 0; done < sizeof in; done += 4 * blockSize, advance(state, size_t{4}))
    xorFourBlocks(state, in + done, plain + done);
  return std::equal(vector, vector + sizeof vector, plain);
}

_qvCryptChaCha::_qvCryptChaCha(ByteView key) {
  const ByteView constants = asBytes(key.size() == 32 ? "expand 32-byte k" : "expand 16-byte k");
  for (size_t i = 0; i < 4; ++i) m_state[i] = loadLe32(&constants[4 * i]);
  // The index wraps at the key size, so a 16-byte key fills words 4 to 7 and again 8 to 11.
  for (size_t i = 0; i < 8; ++i) m_state[keyWord + i] = loadLe32(&key[4 * i % key.size()]);
}

_qvCryptChaCha::~_qvCryptChaCha() {
  secureWipe(&m_state, sizeof m_state);
}

void _qvCryptChaCha::start(ByteView nonce, uint32_t counter) {
  const size_t nonceWords = nonce.size() < nonceSize ? 2 : 3;
  m_state[counterWord] = counter;
  m_state[counterWord + 1] = 0;
  // Two nonce words go to 14 and 15 and leave word 13 as the counter's upper half; three also
  // replace the zero in word 13.
  for (size_t i = 0; i < nonceWords; ++i) m_state[m_state.size() - nonceWords + i] = loadLe32(&nonce[4 * i]);
}

void _qvCryptChaCha::process(ByteView in, uint8_t* out) {
  while (!in.empty()) {
    const Kernel kernel = kernelFor(in.size());
    const size_t size = std::min(in.size(), kernel.size);
    if (size == kernel.size) {
      kernel.run(m_state, in.data(), out);
    } else {
      uint8_t padded[16 * blockSize];
      // Kernels read and write whole batches, so a short end is worked on in a local buffer to
      // stay within the caller's.
      std::fill(std::ranges::copy(in, padded).out, padded + kernel.size, 0);
      kernel.run(m_state, padded, padded);
      std::copy_n(padded, size, out);
      // Behind the text, the zero padding has turned into bare key stream.
      secureWipe(padded, kernel.size);
    }

    // A block begun counts as used: 100 bytes advance the counter by 2.
    advance(m_state, (size + blockSize - 1) / blockSize);
    in = in.subspan(size);
    out += size;
  }
}

}  // namespace quorvan
