#pragma once

#include "crypto/secure/secure_data.h"
#include "pki/keys/cls_key.h"

namespace quorvan {

struct CommentedKey;

// `SshKey`: one key with a comment and a password, in the files of OpenSSH and PuTTY.
class ClsSshKey final : public ClsKey {
public:
  ClsSshKey() : ClsKey{{}} {}

  // Forgets the key and its comment, as a load that fails does.
  void unload();

  XString get_Comment() const;
  void put_Comment(const XString& comment);
  XString get_Password() const;
  void put_Password(const XString& password);

  bool get_IsDsaKey() const { return keyType() == KeyType::Dsa; }
  bool get_IsRsaKey() const { return keyType() == KeyType::Rsa; }
  bool get_IsPrivateKey() const;
  XString get_KeyType() const;

  // Each of these also takes a PuTTY file, and replaces the comment.
  bool FromOpenSshPrivateKey(const XString& text);
  bool FromOpenSshPublicKey(const XString& text);
  bool FromPuttyPrivateKey(const XString& text);
  bool FromRfc4716PublicKey(const XString& text);
  bool FromXml(const XString& text);

  std::optional<XString> ToOpenSshPrivateKey(bool encrypt);
  std::optional<XString> ToOpenSshPublicKey();
  std::optional<XString> ToPuttyPrivateKey(bool encrypt);
  std::optional<XString> ToRfc4716PublicKey();
  std::optional<XString> ToXml();
  std::optional<XString> GenFingerprint();

  // The exponent is always 65537.
  bool GenerateRsaKey(int numBits, int exponent);
  bool GenerateDsaKey(int numBits);
  bool GenerateEcdsaKey(const XString& curveName);
  bool GenerateEd25519Key();

  std::optional<XString> LoadText(const XString& path);
  bool SaveText(const XString& text, const XString& path);

private:
  KeyType keyType() const;
  bool adopt(std::optional<CommentedKey> read);
  std::optional<std::string> writeOpenSshPrivateKey(bool encrypt, LogBase& log) const;

  XString m_comment;
  qvSecureString m_password;
};

}  // namespace quorvan
