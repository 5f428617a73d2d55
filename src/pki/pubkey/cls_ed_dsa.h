#pragma once

#include "runtime/cls_base.h"

namespace quorvan {

class ClsBinData;
class ClsPrivateKey;
class ClsPrng;
class ClsPublicKey;

// `EdDSA`: Ed25519 signatures and X25519 key agreement. It holds no key. `PrivateKey` has no X25519 kind, so
// those keys are 32 encoded bytes.
class ClsEdDSA final : public ClsBase {
public:
  Ref<ClsPrivateKey> GenEd25519Key(ClsPrng& prng);

  std::optional<XString> SignBdENC(const ClsBinData& bd, const XString& encoding,
                                   const ClsPrivateKey& privateKey);
  bool VerifyBdENC(const ClsBinData& bd, const XString& encodedSig, const XString& encoding,
                   const ClsPublicKey& publicKey);

  std::optional<XString> X25519PublicKeyENC(const XString& encodedPrivateKey, const XString& encoding);
  std::optional<XString> X25519SharedSecretENC(const XString& encodedPrivateKey,
                                               const XString& encodedPeerKey, const XString& encoding);
};

}  // namespace quorvan
