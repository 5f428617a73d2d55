#pragma once

#include <variant>

#include "crypto/pubkey/dh.h"
#include "crypto/pubkey/ecc_key.h"
#include "crypto/pubkey/x25519.h"
#include "net/tls/wire.h"

namespace quorvan::tls {

// Our half of an ephemeral key exchange, on a named curve or in a finite field.
class KeyShare {
public:
  static std::optional<KeyShare> onCurve(NamedGroup group, LogBase& log);

  // In a group that a server has sent, and in the one that we use as a server.
  static std::optional<KeyShare> inField(ByteView p, ByteView g, LogBase& log);
  static std::optional<KeyShare> inServerField(LogBase& log);

  ByteView publicValue() const { return m_publicValue; }

  // Only for a share in a finite field.
  const QuorvanDh& field() const { return std::get<QuorvanDh>(m_key); }

  // Refuses a value that is outside the group, or that would make the secret known.
  std::optional<DataBuffer> sharedSecret(ByteView peerValue, LogBase& log) const;

private:
  using Key = std::variant<X25519KeyPair, _qvEccKey, QuorvanDh>;

  KeyShare(Key key, ByteView publicValue) : m_key{std::move(key)}, m_publicValue{publicValue} {}

  static std::optional<KeyShare> generateInField(QuorvanDh field, LogBase& log);

  Key m_key;
  DataBuffer m_publicValue;
};

// Empty for a group that is not supported.
std::string_view namedCurveName(NamedGroup group);

}  // namespace quorvan::tls
