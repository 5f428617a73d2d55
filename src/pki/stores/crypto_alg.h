#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvan {

// An algorithm as CryptoAPI describes it: by its published ALG_ID, a size and a name.
struct CryptoAlg {
  enum class Use { Encryption, Hash, Signature, KeyExchange };

  uint32_t id;
  int numBits;
  std::string_view name;
  Use use;
  std::string_view oid{};  // Of a cipher in CBC mode, or of a hash.
};

// What the software provider offers for one use. The ciphers come strongest first.
std::vector<const CryptoAlg*> getAlgorithms(CryptoAlg::Use use);

// Names match in any case, and with or without hyphens and spaces. Null for one that is not offered.
const CryptoAlg* findAlgorithm(CryptoAlg::Use use, std::string_view name);

}  // namespace quorvan
