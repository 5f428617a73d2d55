#pragma once

#include "pki/pubkey/cls_key_user.h"

namespace quorvan {

// `Dsa`: signatures over a given hash with one DSA key.
class ClsDsa final : public ClsKeyUser {
public:
  ClsDsa() : ClsKeyUser{KeyType::Dsa} {}

  // Whether signatures are r and s side by side, in place of DER.
  bool get_RawSignature() const { return m_form == SignatureForm::Raw; }
  void put_RawSignature(bool raw) { m_form = raw ? SignatureForm::Raw : SignatureForm::Der; }

  bool GenerateKey(int numBits);
  bool GenerateKeyFromParamsPem(const XString& pem);
  bool VerifyKey();

  std::optional<XString> SignHashENC(const XString& encodedHash, const XString& encoding);
  bool VerifyHashENC(const XString& encodedHash, const XString& encodedSig, const XString& encoding);

private:
  std::atomic<SignatureForm> m_form = SignatureForm::Der;
};

}  // namespace quorvan
