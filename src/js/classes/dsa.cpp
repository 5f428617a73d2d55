/*
 * Gives scripts DSA key handling and signatures over ready-made hashes by binding names to ClsDsa.
 * The object holds one key at a time, which the generate and import calls put there and the
 * export, sign and verify calls use. Hashing the data is left to the caller, and signing needs the
 * private part, while verifying needs just the public part.
 */
#include "js/frame/check_rules.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/pubkey/cls_dsa.h"

namespace quorvan::js {

// Adds the class to the given module. NumBits has no setter because the size comes from the key
// held; a new size is asked for through GenerateKey.
void defineDsa(Module& module) {
  using C = ClsDsa;
  // The four import calls carry failureReleases with unload, so a failed import also loses the key
  // held before; export it first if it is still needed. GenerateKey accepts 1024, which is 16
  // times 64, but refuses 1000. A 2048-bit key has a Q of 256 bits, so with RawSignature set a
  // signature is 32 + 32 = 64 bytes, and a 64-byte hash is cut to 32; at 1024 bits the signature
  // is 20 + 20 = 40 bytes. Signer and verifier need the same RawSignature setting, as a signature
  // in the other form gives false.
  module.plainClass<C>("Dsa")
      .doc("DSA (FIPS 186) with one key: makes keys, and signs and verifies hashes that the caller computed.")
      .logProperties()
      .topic("The key")
      .property("NumBits", &C::get_NumBits)
      .doc("The size of the key's prime P in bits; 0 without a key.")
      .status("GenerateKey", &C::GenerateKey, {"numBits"})
      .doc(
          "Makes new parameters and a key pair, with a Q of 160 bits below 2048 and of 256 bits from "
          "there; false for a size that is not a multiple of 64 from 512 to 4096.\n"
          "@param numBits The size of P in bits, such as 2048.")
      .status("GenerateKeyFromParamsPem", &C::GenerateKeyFromParamsPem, {"pem"})
      .doc(
          "Makes a key pair in the group of the DSA parameters that the first block of `pem` holds, such "
          "as \"BEGIN DSA PARAMETERS\"; false when they do not parse or do not check out.")
      .status("VerifyKey", &C::VerifyKey)
      .doc(
          "Whether the key's parameters and public value check out, and for a private key that the public "
          "value follows from it; false without a key. The result is the answer, and `LastMethodSuccess` is "
          "the result.")
      .status("ImportPrivateKey", &C::ImportPrivateKey, {"keyText"})
      .failureReleases(&C::unload)
      .doc(
          "Takes the DSA private key in `keyText`: PEM, XML, PuTTY or base64 DER. False, and no key left, "
          "when it holds no unencrypted DSA private key.")
      .status("ImportPublicKey", &C::ImportPublicKey, {"keyText"})
      .failureReleases(&C::unload)
      .doc(
          "Takes the public part of the DSA key in `keyText`, in the same forms or an OpenSSH public key "
          "line; false, and no key left, when it holds none.")
      .status("ImportPrivateKeyObj", &C::ImportPrivateKeyObj, {"key"})
      .failureReleases(&C::unload)
      .doc("Takes `key`; false, and no key left, when it is not a DSA private key.")
      .status("ImportPublicKeyObj", &C::ImportPublicKeyObj, {"key"})
      .failureReleases(&C::unload)
      .doc("Takes the public part of `key`; false, and no key left, when it is not a DSA key.")
      .text("ExportPrivateKey", &C::ExportPrivateKey)
      .doc("The private key as `<DSAKeyValue>` XML (P, Q, G, Y and X); null without one.")
      .text("ExportPublicKey", &C::ExportPublicKey)
      .doc("The public key as `<DSAPublicKey>` XML (P, Q, G and Y); null without a key.")
      .object("ExportPrivateKeyObj", &C::ExportPrivateKeyObj)
      .doc("The private key; null without one.")
      .object("ExportPublicKeyObj", &C::ExportPublicKeyObj)
      .doc("The public key; null without a key.")
      .topic("Signing and verifying")
      .property("RawSignature", &C::get_RawSignature, &C::put_RawSignature)
      .doc(
          "Whether signatures are R and S side by side, each as long as Q, rather than DER; false by "
          "default.")
      .text("SignHashENC", &C::SignHashENC, {"encodedHash", "encoding"})
      .doc(
          "The signature of the hash in `encodedHash`, in the same `encoding`, such as \"hex\" or "
          "\"base64\"; a hash longer than Q is cut to Q's size. Null without a private key or for a hash "
          "that does not decode.")
      .status("VerifyHashENC", &C::VerifyHashENC, {"encodedHash", "encodedSig", "encoding"})
      .doc(
          "Whether `encodedSig` is a valid signature of the hash `encodedHash` under the key, both in "
          "`encoding`; false too without a key or for a signature in the wrong form." QUORVAN_STORED_RULE(
              "no key, a hash that does not decode"));
}

}  // namespace quorvan::js
