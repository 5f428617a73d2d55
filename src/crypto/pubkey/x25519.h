#pragma once

#include <array>
#include <optional>

#include "core/data_buffer.h"

namespace quorvan {

class LogBase;

inline constexpr size_t kX25519Size = 32;

// RFC 7748.
struct X25519KeyPair {
  DataBuffer privateKey;
  std::array<uint8_t, kX25519Size> publicKey;
};

std::optional<X25519KeyPair> x25519MakeKeyPair(LogBase& log);

std::optional<DataBuffer> x25519PublicKey(ByteView privateKey, LogBase& log);

// Refuses keys that are not 32 bytes long, and a peer of small order, which would make the secret all zeros.
std::optional<DataBuffer> x25519SharedSecret(ByteView privateKey, ByteView peerPublicKey, LogBase& log);

}  // namespace quorvan
