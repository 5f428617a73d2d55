// The algorithms of the transport layer (RFC 4253, section 6), each table in the usual order of preference.
#pragma once

#include <string_view>

#include "crypto/cipher/cipher_id.h"
#include "crypto/hash/hash_id.h"

namespace quorvan {

struct SshKexAlgorithm {
  enum class Method { X25519, Ecdh, Group1, Group14, GroupExchange };

  std::string_view name;
  Method method;
  HashId hash;
  std::string_view curve;
};

inline constexpr SshKexAlgorithm sshKexAlgorithms[] = {
    {"curve25519-sha256@libssh.org", SshKexAlgorithm::Method::X25519, HashId::Sha256},
    {"ecdh-sha2-nistp256", SshKexAlgorithm::Method::Ecdh, HashId::Sha256, "secp256r1"},
    {"ecdh-sha2-nistp384", SshKexAlgorithm::Method::Ecdh, HashId::Sha384, "secp384r1"},
    {"ecdh-sha2-nistp521", SshKexAlgorithm::Method::Ecdh, HashId::Sha512, "secp521r1"},
    // The group exchange with SHA-256 before the fixed groups with SHA-1, and the 1024-bit group last of
    // all, since a server that has something else must not be led to it.
    {"diffie-hellman-group-exchange-sha256", SshKexAlgorithm::Method::GroupExchange, HashId::Sha256},
    {"diffie-hellman-group14-sha1", SshKexAlgorithm::Method::Group14, HashId::Sha1},
    {"diffie-hellman-group-exchange-sha1", SshKexAlgorithm::Method::GroupExchange, HashId::Sha1},
    {"diffie-hellman-group1-sha1", SshKexAlgorithm::Method::Group1, HashId::Sha1},
};

struct SshSignatureAlgorithm {
  std::string_view name;
  std::string_view keyType;
  HashId hash;
  std::string_view label;  // in logs
  bool forHosts = true;
};

// An RSA host key is still the first taken, so that a server keeps the key, and the fingerprint, that it
// was known by; but signed with SHA-2 where the server can, and with SHA-1 only where it can do nothing
// else (RFC 8332). The 1024-bit DSA keys, which sign with SHA-1, come last.
inline constexpr SshSignatureAlgorithm sshSignatureAlgorithms[] = {
    {"rsa-sha2-512", "ssh-rsa", HashId::Sha512, "RSA"},
    {"rsa-sha2-256", "ssh-rsa", HashId::Sha256, "RSA"},
    {"ssh-rsa", "ssh-rsa", HashId::Sha1, "RSA"},
    {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256", HashId::Sha256, "ECDSA"},
    {"ssh-ed25519", "ssh-ed25519", HashId::None, "ED25519"},
    {"ssh-dss", "ssh-dss", HashId::Sha1, "DSS"},
    {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384", HashId::Sha384, "ECDSA", false},
    {"ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521", HashId::Sha512, "ECDSA", false},
};

struct SshCipherAlgorithm {
  std::string_view name;
  CipherId id;
  CipherMode mode;
  size_t keySize;
  size_t ivSize;
  std::string_view label;  // in logs

  constexpr bool needsMac() const { return mode != CipherMode::Aead; }
};

inline constexpr SshCipherAlgorithm sshCipherAlgorithms[] = {
    {"chacha20-poly1305@openssh.com", CipherId::ChaCha, CipherMode::Aead, 64, 0,
     "chacha20-poly1305@openssh.com"},
    {"aes128-ctr", CipherId::Aes, CipherMode::Ctr, 16, 16, "AES 128 CTR"},
    {"aes256-ctr", CipherId::Aes, CipherMode::Ctr, 32, 16, "AES 256 CTR"},
    {"aes192-ctr", CipherId::Aes, CipherMode::Ctr, 24, 16, "AES 192 CTR"},
    {"aes128-cbc", CipherId::Aes, CipherMode::Cbc, 16, 16, "AES 128 CBC"},
    {"aes256-cbc", CipherId::Aes, CipherMode::Cbc, 32, 16, "AES 256 CBC"},
    {"aes192-cbc", CipherId::Aes, CipherMode::Cbc, 24, 16, "AES 192 CBC"},
    {"twofish256-cbc", CipherId::Twofish, CipherMode::Cbc, 32, 16, "Twofish 256"},
    {"twofish128-cbc", CipherId::Twofish, CipherMode::Cbc, 16, 16, "Twofish 128"},
    {"blowfish-cbc", CipherId::Blowfish, CipherMode::Cbc, 16, 8, "Blowfish 128"},
    {"3des-cbc", CipherId::TripleDes, CipherMode::Cbc, 24, 8, "3DES"},
    {"arcfour128", CipherId::Arc4, CipherMode::Ecb, 16, 0, "arcfour128"},
    {"arcfour256", CipherId::Arc4, CipherMode::Ecb, 32, 0, "arcfour256"},
};

struct SshMacAlgorithm {
  std::string_view name;
  HashId hash;
  size_t keySize;
  size_t tagSize;
};

// SHA-2 first; MD5 and the cut SHA-1 only for servers that have nothing better.
inline constexpr SshMacAlgorithm sshMacAlgorithms[] = {
    {"hmac-sha2-256", HashId::Sha256, 32, 32},
    {"hmac-sha2-512", HashId::Sha512, 64, 64},
    {"hmac-sha1", HashId::Sha1, 20, 20},
    {"hmac-ripemd160", HashId::Ripemd160, 20, 20},
    {"hmac-md5", HashId::Md5, 16, 16},
    {"hmac-sha1-96", HashId::Sha1, 20, 12},
    {"none", HashId::None, 0, 0},
};

struct SshCompressionAlgorithm {
  enum class Start { AtOnce, AfterLogin, Never };

  std::string_view name;
  Start start;
};

inline constexpr SshCompressionAlgorithm sshCompressionAlgorithms[] = {
    {"zlib", SshCompressionAlgorithm::Start::AtOnce},
    {"zlib@openssh.com", SshCompressionAlgorithm::Start::AfterLogin},
    {"none", SshCompressionAlgorithm::Start::Never},
};

// Null for a name that the table lacks.
template <class Algorithm, size_t count>
constexpr const Algorithm* findSshAlgorithm(const Algorithm (&table)[count], std::string_view name) {
  for (const Algorithm& algorithm : table) {
    if (algorithm.name == name) return &algorithm;
  }
  return nullptr;
}

}  // namespace quorvan
