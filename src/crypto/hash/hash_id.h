#pragma once

namespace quorvan {

// The library-wide numbers of the hash algorithms. They appear in logs and settings, so they are fixed.
enum class HashId : int {
  Unknown = 0,
  Sha1 = 1,
  Sha384 = 2,
  Sha512 = 3,
  Md2 = 4,
  Md5 = 5,
  Haval = 6,  // Real HAVAL needs parameters (see Haval2); by this id alone it is 16 bytes of SHA-1.
  Sha256 = 7,
  Md4 = 8,
  Ripemd128 = 9,
  Ripemd160 = 10,
  Ripemd256 = 11,
  Ripemd320 = 12,
  Gost = 13,  // Can be named, but not computed.
  None = 14,
  Sha1_96 = 15,
  SslShaMd5 = 16,  // Can be named, but not computed.
  Sha256Tree = 17,
  Sha256TreeCombine = 18,
  Sha3_224 = 19,
  Sha3_256 = 20,
  Sha3_384 = 21,
  Sha3_512 = 22,
  Sha224 = 23,
};

}  // namespace quorvan
