#pragma once

#include "crypto/cipher/pkcs5.h"

namespace quorvan {

enum class Pkcs12Purpose : uint8_t { Key = 1, Iv = 2, MacKey = 3 };

// The key derivation of RFC 7292, appendix B.2, from one of `pkcs12PasswordForms`. The hash must have a
// digest, and whoever reads the iteration count from outside checks it with `checkIterationCount`.
DataBuffer derivePkcs12Key(Pkcs12Purpose purpose, ByteView password, const Pkcs5::Derivation& derivation,
                           size_t size);

}  // namespace quorvan
