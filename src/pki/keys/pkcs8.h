#pragma once

#include "pki/keys/password_encryption.h"

// EncryptedPrivateKeyInfo (RFC 5958, section 3): a key's PKCS#8 form under a password.
namespace quorvan::Pkcs8 {

// Also true for an EncryptedContentInfo of CMS, which is the same with a content type in front.
bool isPkcs8Encrypted(ByteView der);

// The plain DER. `schemeUsed`, when given, receives the scheme even if the password is wrong.
std::optional<DataBuffer> pkcs8_decrypt(ByteView der, std::string_view password, LogBase& log,
                                        AlgorithmIdentifier* schemeUsed = nullptr);

std::optional<DataBuffer> encapsulate(const AlgorithmIdentifier& scheme, ByteView plain,
                                      std::string_view password, LogBase& log);

// What the private-key entry of a JKS store holds.
std::optional<DataBuffer> encapsulateJks(ByteView plain, std::string_view password, LogBase& log);

}  // namespace quorvan::Pkcs8
