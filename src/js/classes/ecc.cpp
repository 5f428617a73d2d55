/*
 * Exposes ClsEcc to scripts as the class Ecc, which makes keys, signs and verifies hashes computed
 * beforehand, and agrees on shared secrets. Keys come out of GenEccKey or GenEccKey2 as objects
 * and go into the later calls as arguments, so RawSignature is the one setting named here that
 * carries over from call to call. Hashes, signatures and secrets cross as text in the encoding
 * that the call names.
 */
#include "crypto/random/cls_prng.h"
#include "js/frame/check_rules.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/pubkey/cls_ecc.h"

namespace quorvan::js {

// RawSignature changes what SignHashENC returns, not what VerifyHashENC accepts. The raw length
// follows the curve: the field of P-256 takes 32 bytes, so R and S make 64, while P-521 needs 66
// bytes for each and gives 132. SharedSecretENC keeps the field length as well, so leading zero
// bytes of X stay in its result, and two sides that compare the encoded text get the same length.
void defineEcc(Module& module) {
  using C = ClsEcc;
  // The names in braces stand in the order of the member's parameters, and that order differs
  // between calls: SignHashENC takes the encoding before the key, SharedSecretENC takes it last. A
  // false from VerifyHashENC covers an unsuitable key and undecodable text as well as a wrong
  // signature, so the result alone cannot tell them apart. The text given to QUORVAN_STORED_RULE
  // names those same cases, so it has to change together with the doc before it.
  module.plainClass<C>("Ecc")
      .doc(
          "Elliptic-curve keys, ECDSA over a hash the caller computed, and ECDH, on the NIST curves P-192 "
          "to P-521, secp256k1 and the Brainpool r1 curves. It holds no key: each call takes its own.")
      .logProperties()
      .topic("Keys")
      .object("GenEccKey", &C::GenEccKey, {"curveName", "prng"})
      .doc(
          "A new private key on the curve, its scalar drawn from `prng`; null for a curve it does not know.\n"
          "@param curveName Such as \"secp256r1\" (also \"P-256\" or \"prime256v1\"), \"secp384r1\", "
          "\"secp521r1\", \"secp256k1\" or \"brainpoolP256r1\".")
      .object("GenEccKey2", &C::GenEccKey2, {"curveName", "encodedScalar", "encoding"})
      .doc(
          "The private key on the curve whose scalar `encodedScalar` holds in `encoding`, such as \"hex\"; "
          "null for an unknown curve, or a scalar that does not decode or is not between 1 and the order.\n"
          "@param curveName As for `GenEccKey`.")
      .topic("Signing and key agreement")
      .property("RawSignature", &C::get_RawSignature, &C::put_RawSignature)
      .doc(
          "Whether `SignHashENC` writes R and S side by side, each as long as the field, rather than DER; "
          "false by default. Verifying takes both.")
      .text("SignHashENC", &C::SignHashENC, {"encodedHash", "encoding", "privateKey"})
      .doc(
          "The ECDSA signature of the hash that `encodedHash` holds in `encoding`, such as \"hex\" or "
          "\"base64\", in the same encoding; null when `privateKey` is not an EC private key, or the hash "
          "is empty or does not decode.")
      .status("VerifyHashENC", &C::VerifyHashENC, {"encodedHash", "encodedSig", "encoding", "publicKey"})
      .doc(
          "Whether `encodedSig`, in DER or raw, is a valid signature of the hash `encodedHash` under "
          "`publicKey`, both in `encoding`; false too when the key is not EC or either does not "
          "decode." QUORVAN_STORED_RULE("a key that is not EC, a value that does not decode"))
      .text("SharedSecretENC", &C::SharedSecretENC, {"privateKey", "peerKey", "encoding"})
      .doc(
          "The ECDH shared secret, the X coordinate as long as the field, in `encoding`; null when the keys "
          "are not EC, `privateKey` is not private, or they are on different curves.");
}

}  // namespace quorvan::js
