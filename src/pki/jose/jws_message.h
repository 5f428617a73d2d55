#pragma once

#include "pki/jose/jose_common.h"
#include "pki/jose/jose_header.h"

namespace quorvan::jose {

// What a JWS signs, and says about each signature.
struct JwsContent {
  DataBuffer payload;
  Slots<Header> protectedHeaders;
  Slots<Header> unprotectedHeaders;

  uint32_t signatureCount() const { return std::max(protectedHeaders.length(), unprotectedHeaders.length()); }

  // Normalized; from the protected header if that has one.
  std::optional<std::string> algOf(uint32_t index, LogBase& log) const;
};

// The signed texts of a loaded JWS, exactly as they stood in it.
struct JwsSignatures {
  struct Signature {
    std::string encodedHeader;
    DataBuffer value;
  };

  std::string encodedPayload;
  std::vector<Signature> list;
};

struct LoadedJws {
  JwsContent content;
  JwsSignatures signatures;
};

// Any of the three serialisations of RFC 7515, section 7.
std::optional<LoadedJws> parseJws(std::string_view text, LogBase& log);

}  // namespace quorvan::jose
