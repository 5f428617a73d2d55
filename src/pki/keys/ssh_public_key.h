#pragma once

// The two text forms of an SSH public key.

#include "pki/keys/ssh_key_blobs.h"

namespace quorvan {

// One line: the key type, the blob in Base64 and a comment. Options may come first, as in authorized_keys.
bool isOpenSshPublicKey(std::string_view text);
std::optional<CommentedKey> readOpenSshPublicKey(std::string_view text, LogBase& log);
std::optional<std::string> writeOpenSshPublicKey(const _qvPublicKey& key, std::string_view comment,
                                                 LogBase& log);

// RFC 4716.
bool isRfc4716Block(const PemBlock& block);
std::optional<CommentedKey> readRfc4716PublicKey(const PemBlock& block, LogBase& log);
std::optional<std::string> writeRfc4716PublicKey(const _qvPublicKey& key, std::string_view comment,
                                                 LogBase& log);

}  // namespace quorvan
