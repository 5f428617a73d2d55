#pragma once

// Keys in the wire encoding of SSH: RFC 4253, RFC 5656 and RFC 8709, and the private forms of OpenSSH and
// PuTTY.

#include "core/byte_reader.h"
#include "pki/keys/public_key.h"

namespace quorvan {

// What the files of SSH hold.
struct CommentedKey {
  _qvPublicKey key;
  std::string comment;
};

inline std::optional<_qvPublicKey> keyOf(std::optional<CommentedKey> read) {
  if (!read) return std::nullopt;
  return std::move(read->key);
}

// Fails for a comment that would add lines to a key file.
[[nodiscard]] bool checkKeyComment(std::string_view comment, LogBase& log);

// "ssh-rsa", "ssh-dss", "ssh-ed25519", or "ecdsa-sha2-" and the curve; empty without a key.
std::string sshKeyType(const _qvPublicKey& key);

// KeyType::None for a name that is none of these, nor an RSA signature algorithm.
KeyType keyTypeOfSshName(std::string_view name);

std::optional<DataBuffer> keyToPublicKeyBlob(const _qvPublicKey& key, LogBase& log);
std::optional<_qvPublicKey> readSshPublicKeyBlob(ByteView blob, LogBase& log);

// PuTTY keeps only the private numbers in its private blob. The key to be written must be a private one.
DataBuffer keyToPuttyPrivateKeyBlob(const _qvPublicKey& key);
std::optional<_qvPublicKey> puttyKeyBlobsToKey(ByteView publicBlob, ByteView privateBlob, LogBase& log);

// The type and the numbers of one key in the private section of an OpenSSH file.
std::optional<_qvPublicKey> openSShPrivKeyBlobToKey(ByteReader& in, LogBase& log);

}  // namespace quorvan
