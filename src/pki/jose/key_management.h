#pragma once

#include "pki/jose/jwe_message.h"
#include "pki/keys/public_key.h"

// How the content-encryption key (CEK) reaches each recipient of a JWE (RFC 7518, section 4).
namespace quorvan::jose {

struct RecipientKeys {
  Slots<DataBuffer> wrappingKeys;  // The first is also the key of direct encryption.
  Slots<DataBuffer> passwords;
  Slots<_qvPublicKey> publicKeys;
  Slots<_qvPublicKey> privateKeys;

  // As many as there are keys to encrypt for, and at least one.
  uint32_t recipientCount() const {
    return std::max({wrappingKeys.length(), passwords.length(), publicKeys.length(), 1u});
  }
};

// Chooses the CEK and returns it. It is stored in `jwe` encrypted for each recipient, along with the header
// parameters that this calls for.
std::optional<DataBuffer> getEncryptedCEKs(size_t cekSize, const RecipientKeys& keys, JweMessage& jwe,
                                           LogBase& log);

std::optional<DataBuffer> decryptContentEncryptionKey(uint32_t index, size_t cekSize,
                                                      const RecipientKeys& keys, const JweHeaders& headers,
                                                      ByteView encryptedKey, LogBase& log);

}  // namespace quorvan::jose
