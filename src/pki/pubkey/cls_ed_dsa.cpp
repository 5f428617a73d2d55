/*
 * Signs and verifies with Ed25519 key objects, and does X25519 key agreement on raw keys passed as
 * encoded text. The two halves share no state: each call works from its arguments alone. Results
 * are encoded in the encoding named by the caller, which also applies to the encoded arguments.
 */
#include "pki/pubkey/cls_ed_dsa.h"

#include "basics/cls_bin_data.h"
#include "crypto/pubkey/x25519.h"
#include "crypto/random/cls_prng.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/pubkey/encoded_values.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// Null means that the holder has another kind of key, which is logged; callers must test it before
// use.
const _qvEd25519* ed25519KeyOf(const ClsKey& holder, LogBase& log) {
  if (const _qvEd25519* key = holder.key().getEd25519Key()) return key;
  return log.fail("Not an Ed25519 key.", "keyType", holder.key().keyTypeName());
}

}  // namespace

Ref<ClsPrivateKey> ClsEdDSA::GenEd25519Key(ClsPrng& prng) {
  MethodFrame call{*this, "GenEd25519Key"};
  DataBuffer seed = DataBuffer::secure();
  _qvPublicKey key;
  // The order matters: the seed is filled before it is loaded. It is the only key material passed
  // in, since an Ed25519 public key follows from its seed.
  if (!prng.getPrng().genRandom(seed.extend(_qvEd25519::kKeySize), call.log()) ||
      !key.loadEd25519Raw(seed, {}, call.log())) {
    return call.fail("Failed to generate random private key.");
  }
  return call.finish(makeRef<ClsPrivateKey>(std::move(key)));
}

std::optional<XString> ClsEdDSA::SignBdENC(const ClsBinData& bd, const XString& encoding,
                                           const ClsPrivateKey& privateKey) {
  MethodFrame call{*this, "SignBdENC"};
  const _qvEd25519* key = ed25519KeyOf(privateKey, call.log());
  if (!key) return call.fail();
  // The data goes in whole, not as a digest, because Ed25519 does its own hashing. Passing a hash
  // would sign the hash as the message.
  return call.finish(encodeResult(key->sign(bd.data(), call.log()), encoding));
}

bool ClsEdDSA::VerifyBdENC(const ClsBinData& bd, const XString& encodedSig, const XString& encoding,
                           const ClsPublicKey& publicKey) {
  MethodFrame call{*this, "VerifyBdENC"};
  if (!checkableEncoding(encoding, call.log())) return call.fail();
  const _qvEd25519* key = ed25519KeyOf(publicKey, call.log());
  const auto signature = decodeArgument(encodedSig, encoding, call.log());
  if (!key || !signature) return call.fail();
  // A signature that does not match is a verdict, while a wrong key type or undecodable text has
  // already failed the call.
  return call.storedVerdict(key->verify(*signature, bd.data()));
}

// Computes the public half to send to the peer; the private key stays with the caller, who needs
// it again for X25519SharedSecretENC.
std::optional<XString> ClsEdDSA::X25519PublicKeyENC(const XString& encodedPrivateKey,
                                                    const XString& encoding) {
  MethodFrame call{*this, "X25519PublicKeyENC"};
  const auto privateKey = decodeArgument(encodedPrivateKey, encoding, call.log());
  if (!privateKey) return call.fail();
  return call.finish(encodeResult(x25519PublicKey(*privateKey, call.log()), encoding));
}

std::optional<XString> ClsEdDSA::X25519SharedSecretENC(const XString& encodedPrivateKey,
                                                       const XString& encodedPeerKey,
                                                       const XString& encoding) {
  MethodFrame call{*this, "X25519SharedSecretENC"};
  const auto privateKey = decodeArgument(encodedPrivateKey, encoding, call.log());
  const auto peerKey = decodeArgument(encodedPeerKey, encoding, call.log());
  if (!privateKey || !peerKey) return call.fail();
  // Own private key first, then the peer's public key. Both are plain decoded bytes, so the
  // compiler would not notice them swapped, and the result would be wrong.
  return call.finish(encodeResult(x25519SharedSecret(*privateKey, *peerKey, call.log()), encoding));
}

}  // namespace quorvan
