/*
 * Exposes ClsEdDSA to scripts as the class EdDSA, which joins two separate schemes: Ed25519
 * signatures and X25519 key agreement. The Ed25519 calls pass keys as objects and messages as
 * binary data, while the X25519 calls pass keys as encoded text, so a key made by GenEd25519Key is
 * not an argument for them. No setting is registered here by name, and a result depends on the
 * arguments of its own call.
 */
#include "basics/cls_bin_data.h"
#include "crypto/random/cls_prng.h"
#include "js/frame/check_rules.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/pubkey/cls_ed_dsa.h"

namespace quorvan::js {

// SignBdENC takes the message itself and no hash, because Ed25519 does its own hashing; a caller
// that hashes first signs the hash as the message, and the verifier must then do the same. It
// takes no prng either, as RFC 8032 derives the nonce from the key and the message, so the same
// key and bytes give the same signature again.
void defineEdDSA(Module& module) {
  using C = ClsEdDSA;
  // Lengths are counted in bytes before encoding: a 64-byte signature is 128 characters in hex and
  // 88 in padded base64, and a 32-byte X25519 key is 64 or 44. A peer key of small order has to
  // give null, since it would force an all-zero secret whatever the private key is. A false from
  // VerifyBdENC does not tell a wrong signature from an unsuitable key or undecodable text, and
  // the text in QUORVAN_STORED_RULE repeats those cases, so both change together.
  module.plainClass<C>("EdDSA")
      .doc(
          "Ed25519 signatures (RFC 8032) over whole messages, and X25519 key agreement (RFC 7748). It holds "
          "no key: each call takes its own. X25519 keys are 32 bytes in an encoding.")
      .logProperties()
      .topic("Ed25519")
      .object("GenEd25519Key", &C::GenEd25519Key, {"prng"})
      .doc("A new Ed25519 private key, its 32-byte seed drawn from `prng`; null when `prng` fails.")
      .text("SignBdENC", &C::SignBdENC, {"bd", "encoding", "privateKey"})
      .doc(
          "The 64-byte Ed25519 signature of the bytes of `bd`, in `encoding`, such as \"hex\" or "
          "\"base64\"; null when `privateKey` is not an Ed25519 private key.")
      .status("VerifyBdENC", &C::VerifyBdENC, {"bd", "encodedSig", "encoding", "publicKey"})
      .doc(
          "Whether `encodedSig`, in `encoding`, is a valid Ed25519 signature of the bytes of `bd` under "
          "`publicKey`; false too when the key is not Ed25519 or the signature does not "
          "decode." QUORVAN_STORED_RULE("a key that is not Ed25519, a signature that does not decode"))
      .topic("X25519")
      .text("X25519PublicKeyENC", &C::X25519PublicKeyENC, {"encodedPrivateKey", "encoding"})
      .doc(
          "The X25519 public key of the 32-byte private key that `encodedPrivateKey` holds in `encoding`, "
          "in the same encoding; null when it is not 32 bytes.")
      .text("X25519SharedSecretENC", &C::X25519SharedSecretENC,
            {"encodedPrivateKey", "encodedPeerKey", "encoding"})
      .doc(
          "The 32-byte X25519 shared secret of the own private key and the peer's public key, all in "
          "`encoding`; null when either is not 32 bytes, or the peer's key has a small order.");
}

}  // namespace quorvan::js
