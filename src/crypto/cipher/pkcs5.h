#pragma once

#include <optional>

#include "core/data_buffer.h"
#include "crypto/cipher/cipher_id.h"
#include "crypto/hash/hash_id.h"

namespace quorvan {

class LogBase;

// A password that is passed as text ends at its first zero byte.
inline ByteView passwordBytes(std::string_view password) {
  return asBytes(password.substr(0, password.find('\0')));
}

// Keys and encryption from passwords: PKCS #5 (RFC 8018) and two relatives. The schemes have no check of
// their own, so a wrong password gives wrong bytes. Whoever reads an iteration count from outside must limit
// it.
struct Pkcs5 {
  // How a password is stretched. A count below 1 means 1, and a hash without a digest fails.
  struct Derivation {
    HashId hash;
    ByteView salt;
    int64_t iterations;
  };

  struct Pbes2Cipher {
    CipherId id;  // Runs in CBC mode, unless it is CipherId::AesKeyWrap.
    int keyBits;
    ByteView iv;
    int rc2EffectiveBits = 128;
  };

  // PBKDF1 gives no more than one digest.
  static std::optional<DataBuffer> Pbkdf1(std::string_view password, const Derivation& derivation,
                                          size_t keySize, LogBase& log);
  static std::optional<DataBuffer> Pbkdf2(ByteView password, const Derivation& derivation, size_t keySize,
                                          LogBase& log);

  // The cipher is DES, or else RC2.
  static std::optional<DataBuffer> pbes1(CipherDirection direction, std::string_view password,
                                         const Derivation& derivation, CipherId cipher, ByteView in,
                                         LogBase& log);
  static std::optional<DataBuffer> pbes2(CipherDirection direction, std::string_view password,
                                         const Derivation& derivation, const Pbes2Cipher& cipher, ByteView in,
                                         LogBase& log);

  // The scheme of Java's JCEKS key stores.
  static std::optional<DataBuffer> PBEWithMD5AndTripleDES(CipherDirection direction,
                                                          std::string_view password, ByteView salt,
                                                          int64_t iterations, ByteView in, LogBase& log);

  // OpenSSL's derivation for `enc` and traditional PEM keys, with one iteration: the key, followed by the IV.
  static std::optional<DataBuffer> openSslDeriveKeyIv(HashId hash, ByteView password, ByteView salt,
                                                      size_t size, LogBase& log);
};

}  // namespace quorvan
