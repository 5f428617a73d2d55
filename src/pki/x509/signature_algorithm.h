#pragma once

#include <optional>
#include <string_view>

#include "pki/keys/public_key.h"

namespace quorvan {

// An algorithm that names both a hash and a kind of key, as certificates, requests and OCSP replies use them.
struct SignatureAlgorithm {
  KeyType keyType = KeyType::None;
  HashId hash = HashId::Unknown;
  bool isPss = false;
  HashId mgfHash = HashId::Unknown;

  // From a whole AlgorithmIdentifier. An unknown one fails.
  static std::optional<SignatureAlgorithm> parse(ByteView der, LogBase& log);

  // Empty where there is none.
  static std::string_view oidFor(KeyType keyType, HashId hash);

  // Hashes `data` and checks the signature. A key of another kind is `Unusable`.
  SignatureCheck verify(const _qvPublicKey& key, ByteView data, ByteView signature, LogBase& log) const;
};

// The key of a SubjectPublicKeyInfo, also of one that reserves an RSA key for PSS.
std::optional<_qvPublicKey> loadSubjectPublicKey(ByteView spki, LogBase& log);

}  // namespace quorvan
