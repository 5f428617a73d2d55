#pragma once

#include <optional>
#include <string>

#include "core/data_buffer.h"
#include "crypto/hash/hash_id.h"

namespace quorvan {

struct Pkcs7_SignedData;

// What a time-stamp authority signs (RFC 3161, 2.4.2).
struct TstInfo {
  std::string policyOid;
  std::string imprintHashOid;
  DataBuffer imprint;
  DataBuffer serialNumber;
  std::string genTime;
  DataBuffer nonce;  // Without leading zeros; empty when there is none.

  // Reads the content of a token, and verifies nothing.
  static std::optional<TstInfo> of(const Pkcs7_SignedData& token, LogBase& log);

  HashId imprintHash() const;

  // Whether the imprint is the digest of `data`.
  [[nodiscard]] bool stamps(ByteView data) const;
};

}  // namespace quorvan
