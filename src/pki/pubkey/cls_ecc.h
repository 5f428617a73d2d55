#pragma once

#include "crypto/pubkey/dss_signature.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsPrivateKey;
class ClsPrng;
class ClsPublicKey;

// `Ecc`: key generation, ECDSA and ECDH on the named curves. It holds no key.
class ClsEcc final : public ClsBase {
public:
  // Whether signing writes r and s side by side, in place of DER. Verifying takes both.
  bool get_RawSignature() const { return m_form == SignatureForm::Raw; }
  void put_RawSignature(bool raw) { m_form = raw ? SignatureForm::Raw : SignatureForm::Der; }

  Ref<ClsPrivateKey> GenEccKey(const XString& curveName, ClsPrng& prng);
  Ref<ClsPrivateKey> GenEccKey2(const XString& curveName, const XString& encodedScalar,
                                const XString& encoding);

  std::optional<XString> SignHashENC(const XString& encodedHash, const XString& encoding,
                                     const ClsPrivateKey& privateKey);
  bool VerifyHashENC(const XString& encodedHash, const XString& encodedSig, const XString& encoding,
                     const ClsPublicKey& publicKey);
  std::optional<XString> SharedSecretENC(const ClsPrivateKey& privateKey, const ClsPublicKey& peerKey,
                                         const XString& encoding);

private:
  std::atomic<SignatureForm> m_form = SignatureForm::Der;
};

}  // namespace quorvan
