#pragma once

#include <string_view>

#include "crypto/hash/hash_id.h"

namespace quorvan {

// A digest that signatures are made and verified with.
struct CmsDigest {
  HashId id;
  std::string_view jsonName;
  std::string_view logName;

  // Null for any other.
  static const CmsDigest* find(HashId id);
  static const CmsDigest* findOid(std::string_view oid);
};

}  // namespace quorvan
