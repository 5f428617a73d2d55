#pragma once

#include "crypto/hash/block_hasher.h"

// The digests behind the registry. Outside this folder they are reached by HashId, through hash.h and
// hasher.h.
namespace quorvan {

extern const DigestAlgorithm _qvMd2;
extern const DigestAlgorithm _qvMd4;
extern const DigestAlgorithm _qvMd5;
extern const DigestAlgorithm _qvSha1;
extern const DigestAlgorithm Ripemd128;
extern const DigestAlgorithm Ripemd160;
extern const DigestAlgorithm Ripemd256;
extern const DigestAlgorithm Ripemd320;

struct _qvSha2 {
  static const DigestAlgorithm sha224;
  static const DigestAlgorithm sha256;
  static const DigestAlgorithm sha384;
  static const DigestAlgorithm sha512;
};

struct _qvSha3 {
  static const DigestAlgorithm sha224;
  static const DigestAlgorithm sha256;
  static const DigestAlgorithm sha384;
  static const DigestAlgorithm sha512;
};

extern const uint32_t sha256RoundConstants[64];

// The same compressions on the SHA extensions; the caller checks that the CPU has them.
void transformSha1X86(ChainingState& state, const uint8_t* blocks, size_t count);
void transformSha256X86(ChainingState& state, const uint8_t* blocks, size_t count);

}  // namespace quorvan
