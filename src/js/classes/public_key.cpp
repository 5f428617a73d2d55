/*
 * Publishes ClsPublicKey, a holder for one public key, as the script class PublicKey.
 * definePublicKey describes it to the module in one chain: entries that tell about the key,
 * entries that load it and entries that export it. The key held by the object is what they share,
 * so a load method comes first and a getter or save method then writes that key in another form. A
 * load replaces the key, and a failed one mostly leaves the object empty.
 */
#include "basics/cls_bin_data.h"
#include "js/frame/module.h"
#include "pki/keys/cls_public_key.h"

namespace quorvan::js {

// The function only records entries; no key is read until a script calls one. In the loading topic
// failureReleases(&C::unload) stands between an entry and its doc and names the method that goes
// with a failure, in line with the promise that no key is left. LoadEd25519 has no such call,
// because it keeps the earlier key; adding one there would contradict its text.
void definePublicKey(Module& module) {
  using C = ClsPublicKey;
  // KeySize comes from whole bytes: P-521 needs 521 / 8 rounded up, 66 bytes, which gives 528,
  // while a 2048-bit RSA modulus stays 2048. A bare uncompressed point for LoadBd has one leading
  // byte and two coordinates, so 65 bytes for P-256, 97 for P-384 and 133 for P-521. LoadEd25519
  // wants 32 bytes, that is 64 hex digits. Without a key, text exports give null, GetDer an empty
  // Buffer and the save methods false. SavePemFile and SaveDerFile take preferPkcs1 before the
  // path, unlike SaveXmlFile, which has only a path.
  module.plainClass<C>("PublicKey")
      .doc(
          "One public key, RSA, DSA, EC or Ed25519, between its forms: PEM, DER, JWK, XML, OpenSSH and raw "
          "points. Given a private key, it keeps only the public part.")
      .logProperties()
      .topic("The key")
      .property("KeyType", &C::get_KeyType)
      .doc("\"rsa\", \"dsa\", \"ecc\", \"ed25519\", or \"empty\" without a key.")
      .property("KeySize", &C::get_KeySize)
      .doc(
          "The key's size in bits, rounded up to whole bytes: the modulus for RSA, the field for EC (528 "
          "for P-521), 256 for Ed25519; 0 without a key.")
      .text("GetJwkThumbprint", &C::GetJwkThumbprint, {exact("hashAlg")})
      .doc(
          "The JWK thumbprint of RFC 7638 in base64url; null without a key or for DSA, which has no JWK.\n"
          "@param hashAlg Such as \"sha256\".")
      .topic("Loading")
      .status("LoadFromString", &C::LoadFromString, {"keyStr"})
      .failureReleases(&C::unload)
      .doc(
          "Loads the key in `keyStr`, telling the form from the content: PEM (also a private key's, or "
          "RFC 4716), OpenSSH, PuTTY, JWK, XML, or DER in base64. False, with no key left, when it is none "
          "of them.")
      .status("LoadBase64", &C::LoadBase64, {"keyStr"})
      .failureReleases(&C::unload)
      .doc("Does what `LoadFromString` does.")
      .status("LoadFromBinary", &C::LoadFromBinary, {"keyDer"})
      .failureReleases(&C::unload)
      .doc(
          "Loads a public key in DER, as SubjectPublicKeyInfo or PKCS #1, or the public part of a private "
          "key in DER; false, with no key left, when it does not parse.")
      .status("LoadBd", &C::LoadBd, {"keyData"})
      .failureReleases(&C::unload)
      .doc(
          "Loads the key in the bytes of `keyData`, in any form that `LoadFromString` reads, or DER, or a "
          "bare uncompressed EC point of P-256, P-384 or P-521. XML is read in the encoding that its "
          "byte-order mark, zero bytes or declaration name; false when its bytes are not text in it.")
      .status("LoadFromFile", &C::LoadFromFile, {"path"})
      .failureReleases(&C::unload)
      .doc("As `LoadBd`, with the file at `path`; false when it cannot be read, with no key left.")
      .status("LoadEcdsa", &C::LoadEcdsa, {"curveName", "xHex", "yHex"})
      .failureReleases(&C::unload)
      .doc(
          "Loads an EC public key from its point; false, with no key left, for an unknown curve, text that "
          "is not hex, or a point off the curve.\n"
          "@param curveName Such as \"secp256r1\", \"P-256\" or \"secp256k1\".\n"
          "@param xHex The point's X coordinate in hex.\n"
          "@param yHex The point's Y coordinate in hex.")
      .status("LoadEd25519", &C::LoadEd25519, {"pubKeyHex"})
      .doc(
          "Loads an Ed25519 public key from its 32 bytes in hex; false, with the earlier key kept, when it "
          "is not 32 bytes of hex, and when it is refused for a NUL.")
      .topic("Exporting")
      .text("GetPem", &C::GetPem, {"preferPkcs1"})
      .doc(
          "The key in PEM: \"BEGIN PUBLIC KEY\", or \"BEGIN RSA PUBLIC KEY\" for RSA with `preferPkcs1`; "
          "null without a key.\n"
          "@param preferPkcs1 For RSA, the PKCS #1 form; for EC, the curve named by its OID. When false an "
          "EC key is written with its curve's numbers in full.")
      .bytes("GetDer", &C::GetDer, {"preferPkcs1"})
      .doc(
          "The key in DER, in the form `GetPem` describes; an empty Buffer without a key.\n"
          "@param preferPkcs1 As for `GetPem`.")
      .text("GetEncoded", &C::GetEncoded, {"preferPkcs1", "encoding"})
      .doc(
          "The DER of `GetDer` in `encoding`, such as \"base64\" or \"hex\"; null without a key.\n"
          "@param preferPkcs1 As for `GetPem`.")
      .text("GetJwk", &C::GetJwk)
      .doc("The key as a JWK, with only the members a thumbprint covers; null without a key or for DSA.")
      .text("GetXml", &C::GetXml)
      .doc(
          "The key in XML: `<RSAPublicKey>`, `<DSAPublicKey>`, `<ECCPublicKey>` or `<Ed25519PublicKey>`; "
          "null without a key.")
      .status("SavePemFile", &C::SavePemFile, {"preferPkcs1", "path"})
      .doc(
          "Writes `GetPem` to the file at `path`; false without a key or when the file cannot be written.\n"
          "@param preferPkcs1 As for `GetPem`.")
      .status("SaveDerFile", &C::SaveDerFile, {"preferPkcs1", "path"})
      .doc(
          "Writes `GetDer` to the file at `path`; false without a key or when the file cannot be written.\n"
          "@param preferPkcs1 As for `GetPem`.")
      .status("SaveXmlFile", &C::SaveXmlFile, {"path"})
      .doc("Writes `GetXml` to the file at `path`; false without a key or when the file cannot be written.");
}

}  // namespace quorvan::js
