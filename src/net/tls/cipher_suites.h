#pragma once

#include <span>

#include "crypto/cipher/cipher_id.h"
#include "crypto/hash/hash_id.h"
#include "net/tls/wire.h"

namespace quorvan::tls {

// A TLS 1.3 suite leaves the key exchange to the extensions.
enum class KeyExchange : uint8_t { Rsa, DheRsa, EcdheRsa, EcdheEcdsa, Tls13 };

enum class RecordMode : uint8_t { Stream, Cbc, Gcm, ChaChaPoly };

struct BulkCipher {
  CipherId id;
  RecordMode mode;
  uint8_t keySize;
  uint8_t ivSize;  // What the key block supplies, up to TLS 1.2.

  bool isAead() const { return mode == RecordMode::Gcm || mode == RecordMode::ChaChaPoly; }
};

struct CipherSuite {
  uint16_t id;
  std::string_view name;
  KeyExchange keyExchange;
  BulkCipher cipher;
  HashId hash;  // The one in the name: that of the MAC, where there is one.

  HashId prfHash() const { return hash == HashId::Sha384 ? HashId::Sha384 : HashId::Sha256; }
  bool isEcdhe() const {
    return keyExchange == KeyExchange::EcdheRsa || keyExchange == KeyExchange::EcdheEcdsa;
  }
  bool worksWith(Version version) const;
};

// In the order of preference.
std::span<const CipherSuite> allCipherSuites();

const CipherSuite* findCipherSuiteRow(uint16_t id);

}  // namespace quorvan::tls
