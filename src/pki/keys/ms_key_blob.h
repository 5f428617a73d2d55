#pragma once

// RSA keys in the little-endian formats of Microsoft's CryptoAPI.

#include <string_view>

#include "crypto/pubkey/rsa_key.h"

namespace quorvan {

// A PRIVATEKEYBLOB or a PUBLICKEYBLOB, which is also what a strong-name (.snk) file holds.
std::optional<rsa_key> readMsKeyBlob(ByteView blob, LogBase& log);

// A PVK file: a PRIVATEKEYBLOB behind a header, perhaps encrypted with RC4.
bool isPvkFile(ByteView bytes);
std::optional<rsa_key> readPvkFile(ByteView bytes, std::string_view password, LogBase& log);

}  // namespace quorvan
