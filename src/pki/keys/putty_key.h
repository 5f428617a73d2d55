#pragma once

// PuTTY's private key files, version 2 (appendix C of its manual).

#include "pki/keys/ssh_key_blobs.h"

namespace quorvan {

// True for any version, so that the reader can say which it wants.
bool isPuttyKey(std::string_view text);

std::optional<CommentedKey> readPuttyKey(std::string_view text, std::string_view password, LogBase& log);

// With a password the file is encrypted. An empty comment is replaced by the kind of key and today's date.
std::optional<std::string> writePuttyKey(const _qvPublicKey& key, std::string_view comment,
                                         std::optional<std::string_view> password, LogBase& log);

}  // namespace quorvan
