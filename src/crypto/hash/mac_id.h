#pragma once

#include "crypto/hash/hash.h"

namespace quorvan {

// The values of `MacAlgorithm`. UMAC can be named, but not computed.
enum class MacId { Hmac = 1, Poly1305 = 2, Umac = 3 };

// An unknown name means HMAC.
inline MacId macAlgNameToId(std::string_view name) {
  const std::string plain = normalizeAlgorithmName(name);
  if (plain.starts_with("poly")) return MacId::Poly1305;
  return plain == "umac" ? MacId::Umac : MacId::Hmac;
}

constexpr std::string_view macAlgIdToName(MacId id) {
  if (id == MacId::Poly1305) return "poly1305";
  return id == MacId::Umac ? "umac" : "hmac";
}

}  // namespace quorvan
