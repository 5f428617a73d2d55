#pragma once

#include <variant>

#include "crypto/pubkey/dh.h"
#include "crypto/pubkey/ecc_key.h"
#include "crypto/pubkey/x25519.h"

namespace quorvan {

// The client's ephemeral key for one exchange. Public values are the content of their SSH string or mpint.
class SshKeyShare {
public:
  static std::optional<SshKeyShare> forX25519(LogBase& log);
  static std::optional<SshKeyShare> forCurve(std::string_view curve, LogBase& log);
  static std::optional<SshKeyShare> forGroup(QuorvanDh group, size_t keyBits, LogBase& log);

  ByteView publicValue() const { return m_publicValue; }

  // K. Refuses a value that is out of range, off the curve or of small order.
  std::optional<QuorvanBignum> sharedSecret(ByteView serverValue, LogBase& log) const;

private:
  using Key = std::variant<X25519KeyPair, _qvEccKey, QuorvanDh>;

  SshKeyShare(const Key& key, ByteView publicValue) : m_key{key}, m_publicValue{publicValue} {}

  Key m_key;
  DataBuffer m_publicValue;
};

}  // namespace quorvan
