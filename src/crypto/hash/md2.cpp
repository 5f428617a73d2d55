// MD2, RFC 1319. The state is the 48-byte work buffer followed by the 16-byte checksum.
#include "crypto/hash/algorithms.h"

namespace quorvan {
namespace {

constexpr size_t blockSize = 16;
constexpr size_t workSize = 48;
constexpr unsigned passCount = 18;

constexpr uint8_t substitution[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243,
    192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,
    103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142,
    187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,
    128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179,
    72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184, 56,  210, 150, 164, 125, 182,
    118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101,
    230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,
    85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,  44,  83,  13,  110,
    133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193, 171, 250,
    36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,
    49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20,
};

// The work buffer is three 16-byte parts: the chaining value, the block, and the XOR of both. The
// last two are refilled for each block, so only the first part carries over.
void compress(uint8_t* work, const uint8_t* block) {
  for (size_t i = 0; i < blockSize; ++i) {
    work[blockSize + i] = block[i];
    work[2 * blockSize + i] = work[i] ^ block[i];
  }

  uint8_t last = 0;
  for (unsigned pass = 0; pass < passCount; ++pass) {
    // Each new byte picks the substitution for the next, so the bytes must be changed strictly in
    // order.
    for (size_t i = 0; i < workSize; ++i) last = work[i] ^= substitution[last];
    // The cast keeps the sum modulo 256, and the result leads into the next pass.
    last = static_cast<uint8_t>(last + pass);
  }
}

void updateChecksum(uint8_t* checksum, const uint8_t* block) {
  // The chain starts from the last byte left by the block before, which makes the checksum depend
  // on block order.
  uint8_t last = checksum[blockSize - 1];
  for (size_t i = 0; i < blockSize; ++i) last = checksum[i] ^= substitution[block[i] ^ last];
}

void transform(ChainingState& state, const uint8_t* blocks, size_t count) {
  for (; count > 0; --count, blocks += blockSize) {
    compress(state.bytes, blocks);
    updateChecksum(state.bytes + workSize, blocks);
  }
}

void finish(BlockHasher& hasher, uint8_t* digest) {
  // Padding is added even to a full message: with 5 bytes waiting, eleven bytes of 11; with none
  // waiting, sixteen bytes of 16.
  const size_t missing = blockSize - hasher.bytesWaiting();
  uint8_t padding[blockSize];
  std::fill_n(padding, blockSize, static_cast<uint8_t>(missing));
  // This must go through update, so that the checksum covers the padding too.
  hasher.update({padding, missing});

  uint8_t* work = hasher.state().bytes;
  // The checksum is compressed as one last block, without updating itself again. The digest is
  // then the first 16 bytes of the work buffer.
  compress(work, work + workSize);
  std::copy_n(work, blockSize, digest);
}

}  // namespace

constinit const DigestAlgorithm _qvMd2{blockSize, 16, {}, transform, finish};

}  // namespace quorvan
