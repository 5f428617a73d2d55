#pragma once

#include <string_view>

#include "crypto/hash/block_hasher.h"
#include "crypto/hash/hash_id.h"

namespace quorvan {

// One row of the table behind _qvHash and Hasher.
struct HashEntry {
  HashId id;
  std::string_view displayName;
  std::string_view settingName;
  size_t length;
  const DigestAlgorithm* algorithm;  // Null where nothing can be computed.
  std::string_view oid;
  std::string_view abortMessage;
};

// The row of HashId::Unknown for any number outside the table.
const HashEntry& hashEntry(HashId id);
std::span<const HashEntry> hashEntries();

}  // namespace quorvan
