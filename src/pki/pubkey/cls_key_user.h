#pragma once

#include "pki/keys/public_key.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsPrivateKey;
class ClsPublicKey;

// What `Rsa` and `Dsa` share: one key of a fixed kind, and the ways to put it in and take it out. After an
// import that fails there is no key, so that nothing is done with the one before.
class ClsKeyUser : public ClsBase {
public:
  int get_NumBits() const;
  // Forgets the key, as an import does first.
  void unload() { m_key.clearPublicKey(); }

  bool ImportPrivateKey(const XString& keyText);
  bool ImportPublicKey(const XString& keyText);
  bool ImportPrivateKeyObj(const ClsPrivateKey& key);
  bool ImportPublicKeyObj(const ClsPublicKey& key);

  std::optional<XString> ExportPrivateKey();
  std::optional<XString> ExportPublicKey();
  Ref<ClsPrivateKey> ExportPrivateKeyObj();
  Ref<ClsPublicKey> ExportPublicKeyObj();

protected:
  explicit ClsKeyUser(KeyType type) : m_type{type} {}

  // Whether `key` is of this class's kind, and private if that is wanted.
  [[nodiscard]] bool suits(const _qvPublicKey& key, KeyWanted wanted, LogBase& log) const;
  [[nodiscard]] bool adopt(const _qvPublicKey& key, KeyWanted wanted, LogBase& log);
  [[nodiscard]] bool hasKey(LogBase& log) const { return suits(m_key, KeyWanted::Public, log); }

  // The present key may be used, but must not leave the object.
  void forbidExport() { m_unexportableKeyId = m_key.getPublicKeyId(); }

  _qvPublicKey m_key;

private:
  bool importText(std::string_view method, std::string_view keyText, KeyWanted wanted);
  bool mayExport(LogBase& log) const;

  KeyType m_type;
  std::string m_unexportableKeyId;
};

}  // namespace quorvan
