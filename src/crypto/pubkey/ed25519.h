#pragma once

#include <array>
#include <optional>

#include "core/data_buffer.h"

namespace quorvan {

class LogBase;

// An Ed25519 key (RFC 8032). The public half of a private key is always derived from the seed, because
// signing with any other would give the key away.
class _qvEd25519 {
public:
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kSignatureSize = 64;
  using Signature = std::array<uint8_t, kSignatureSize>;

  static std::optional<_qvEd25519> generate(LogBase& log);

  // Both are empty unless given 32 bytes.
  static std::optional<_qvEd25519> fromSeed(ByteView seed);
  static std::optional<_qvEd25519> fromPublicKey(ByteView publicKey);

  ByteView publicKey() const { return m_publicKey; }
  ByteView seed() const { return m_seed; }
  bool isPrivate() const { return !seed().empty(); }
  _qvEd25519 publicPart() const { return *fromPublicKey(m_publicKey); }

  std::optional<Signature> sign(ByteView message, LogBase& log) const;
  [[nodiscard]] bool verify(ByteView signature, ByteView message) const;

private:
  _qvEd25519() = default;

  std::array<uint8_t, kKeySize> m_publicKey{};
  DataBuffer m_seed = DataBuffer::secure();
};

}  // namespace quorvan
