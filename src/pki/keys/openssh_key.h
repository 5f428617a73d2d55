#pragma once

// OpenSSH's own private key format, "openssh-key-v1" (PROTOCOL.key in its sources).

#include "pki/keys/public_key.h"

namespace quorvan {

// The body of an "OPENSSH PRIVATE KEY" block. Of several keys in one body the first is read.
bool isOpenSshKeyV1(ByteView body);
std::optional<_qvPublicKey> readOpenSshKeyV1(ByteView body, std::string_view password, LogBase& log);

// The whole block, for the one kind of key that OpenSSH reads in no other format. With a password it is
// encrypted under aes256-ctr.
std::optional<std::string> writeOpenSshKeyV1(const _qvEd25519& key, std::string_view comment,
                                             std::optional<std::string_view> password, LogBase& log);

}  // namespace quorvan
