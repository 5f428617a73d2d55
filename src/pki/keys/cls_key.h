#pragma once

#include "pki/keys/public_key.h"
#include "runtime/cls_base.h"

namespace quorvan {

// The base of the three API classes that hold one key.
class ClsKey : public ClsBase {
public:
  // For the methods that take a key object. The caller holds its lock, as the binding does for every
  // argument.
  const _qvPublicKey& key() const { return m_key; }

  // A copy that is taken under the lock; fails without a key.
  std::optional<_qvPublicKey> copyKey(LogBase& log) const;
  void setKey(_qvPublicKey key);
  // Forgets the key, as a load that fails does.
  void unload() { m_key.clearPublicKey(); }

protected:
  explicit ClsKey(_qvPublicKey key) : m_key{std::move(key)} {}

  // Members that `PrivateKey` and `PublicKey` have in common.
  XString keyTypeProperty() const;
  int bitLength() const;
  std::optional<XString> jwkThumbprint(const XString& hashAlg);

  // A writer's result as a string that wipes itself.
  static std::optional<XString> secureText(std::optional<std::string> text);
  static std::optional<XString> encodedText(const std::optional<DataBuffer>& der, const XString& encoding,
                                            LogBase& log);

  _qvPublicKey m_key;
};

}  // namespace quorvan
