#pragma once

#include "crypto/hash/hash.h"
#include "pki/jose/jwe_message.h"

namespace quorvan::jose {

// One value of "enc" (RFC 7518, section 5): AES-GCM, or AES-CBC with an HMAC.
struct ContentCipher {
  std::string_view name;
  size_t keySize;
  std::optional<HashId> macHash;  // None for GCM.

  static const ContentCipher* find(std::string_view enc, LogBase& log);

  // Under a fresh random IV.
  std::optional<SealedContent> encryptContent(ByteView key, ByteView authenticated, ByteView plaintext,
                                              LogBase& log) const;

  // Gives nothing unless the whole tag is there and is right.
  std::optional<DataBuffer> decryptContent(ByteView key, ByteView authenticated, const SealedContent& sealed,
                                           LogBase& log) const;
};

}  // namespace quorvan::jose
