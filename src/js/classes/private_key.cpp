/*
 * Publishes ClsPrivateKey to scripts as the class "PrivateKey", a holder of a single key that
 * converts between encodings. Any loading entry puts a key in, whatever its form, and the
 * exporting and saving entries write that same key in the form their name gives, so a conversion
 * is one load followed by one export. Pkcs8EncryptAlg is the one setting that scripts can change
 * here, and it has to be set before an encrypted PKCS #8 export to affect it. Without a key, the
 * exports report this through their result: null for text, an empty Buffer for bytes.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"

namespace quorvan::js {

// Every entry under "Loading" names unload for failureReleases, so a script that ignores a false
// result finds KeyType "empty" and not the key loaded before; a new loading entry needs the same
// line. BitLength for EC keys counts whole bytes of the field: P-256 needs 32 bytes and gives 256,
// but 521 bits need 66 bytes, and 66 times 8 gives 528. Code that recognises a curve by this
// number must therefore compare with 528, not 521. For LoadEd25519 the 32-byte seed is 64 hex
// digits, and an empty public key is computed from it.
void definePrivateKey(Module& module) {
  using C = ClsPrivateKey;
  // The order of path and password depends on the direction: LoadPkcs8EncryptedFile takes path
  // then password, while SavePkcs8EncryptedFile and SavePkcs8EncryptedPemFile take password then
  // path. GetPkcs8EncryptedENC puts encoding before password. A call with the two swapped would
  // use the password as a file name, so keep these lists in step with the C++ parameters.
  // GetRawHex has two results: the private part is returned, and the public key is put into the
  // object passed as pubKeyHex, so that argument is an output. SavePemFile writes PKCS #8; the
  // traditional form is available as PEM text from GetPkcs1Pem and as a DER file from
  // SavePkcs1File.
  module.plainClass<C>("PrivateKey")
      .doc(
          "One private key, RSA, DSA, EC or Ed25519, between its forms: PEM, PKCS #1, PKCS #8 (also "
          "encrypted), "
          "JWK, XML and raw hex. Keys are used by `Rsa`, `Ecc`, `EdDSA`, `Cert` and the signing classes.")
      .logProperties()
      .topic("The key")
      .property("KeyType", &C::get_KeyType)
      .doc("\"rsa\", \"dsa\", \"ecc\", \"ed25519\", or \"empty\" without a key.")
      .property("BitLength", &C::get_BitLength)
      .doc(
          "The key's size in bits: the modulus for RSA, the field's size in whole bytes for EC (528 for "
          "P-521); 0 "
          "without a key.")
      .object("GetPublicKey", &C::GetPublicKey)
      .doc("The key's public part; null without a key.")
      .text("GetJwkThumbprint", &C::GetJwkThumbprint, {exact("hashAlg")})
      .doc(
          "The JWK thumbprint of RFC 7638 in base64url; null without a key.\n@param hashAlg Such as "
          "\"sha256\".")
      .topic("Loading")
      .status("LoadAnyFormat", &C::LoadAnyFormat, {"keyData", "password"})
      .failureReleases(&C::unload)
      .doc(
          "Loads the private key in the bytes of `keyData`, telling the form from the content: PEM, PKCS #1, "
          "PKCS #8, encrypted PKCS #8, PuTTY, JWK or XML. `password` serves only the encrypted forms. False "
          "for a "
          "public key or a wrong password.")
      .status("LoadAnyFormatFile", &C::LoadAnyFormatFile, {"path", "password"})
      .failureReleases(&C::unload)
      .doc("The same with the file at `path`; false when it cannot be read, with no key left.")
      .status("LoadPem", &C::LoadPem, {"pem"})
      .failureReleases(&C::unload)
      .doc("Loads the first private key of an unencrypted PEM text; false when it has none.")
      .status("LoadPemFile", &C::LoadPemFile, {"path"})
      .failureReleases(&C::unload)
      .doc("Loads the private key of a PEM file; false when it cannot be read or holds none.")
      .status("LoadEncryptedPem", &C::LoadEncryptedPem, {"pem", "password"})
      .failureReleases(&C::unload)
      .doc(
          "Loads the private key of a PEM text, encrypted in the OpenSSL or the PKCS #8 way; false for a "
          "wrong password.")
      .status("LoadEncryptedPemFile", &C::LoadEncryptedPemFile, {"path", "password"})
      .failureReleases(&C::unload)
      .doc("The same with a PEM file.")
      .status("LoadPkcs1", &C::LoadPkcs1, {"der"})
      .failureReleases(&C::unload)
      .doc(
          "Loads a traditional private key in DER: PKCS #1 for RSA, or the DSA or SEC 1 EC form; false when "
          "it does not parse.")
      .status("LoadPkcs1File", &C::LoadPkcs1File, {"path"})
      .failureReleases(&C::unload)
      .doc("The same with a DER file.")
      .status("LoadPkcs8", &C::LoadPkcs8, {"der"})
      .failureReleases(&C::unload)
      .doc("Loads an unencrypted PKCS #8 private key in DER; false when it does not parse.")
      .status("LoadPkcs8File", &C::LoadPkcs8File, {"path"})
      .failureReleases(&C::unload)
      .doc("The same with a DER file.")
      .status("LoadPkcs8Encrypted", &C::LoadPkcs8Encrypted, {"der", "password"})
      .failureReleases(&C::unload)
      .doc("Loads an encrypted PKCS #8 private key in DER; false for a wrong password.")
      .status("LoadPkcs8EncryptedFile", &C::LoadPkcs8EncryptedFile, {"path", "password"})
      .failureReleases(&C::unload)
      .doc("The same with a DER file.")
      .status("LoadJwk", &C::LoadJwk, {"jwk"})
      .failureReleases(&C::unload)
      .doc("Loads a private key from a JWK (RSA, EC or OKP Ed25519); false when it has no private part.")
      .status("LoadXml", &C::LoadXml, {"xml"})
      .failureReleases(&C::unload)
      .doc(
          "Loads a private key from its XML, such as `<RSAKeyValue>` with the private parts; false when it "
          "has none. The string is read as the characters it holds, whatever encoding its XML declaration "
          "names; a file named here is read as `LoadXmlFile` reads it.")
      .status("LoadXmlFile", &C::LoadXmlFile, {"path"})
      .failureReleases(&C::unload)
      .doc(
          "The same with an XML file, read as every XML document given as bytes is: in the encoding that "
          "its byte-order mark, zero bytes or declaration name; false when its bytes are not text in it, "
          "as `Xml.LoadXmlFile` says.")
      .status("LoadEd25519", &C::LoadEd25519, {"privKeyHex", "pubKeyHex"})
      .failureReleases(&C::unload)
      .doc(
          "Loads an Ed25519 key from its 32-byte seed in hex, and its public key in hex or empty to compute "
          "it; "
          "false when they are not hex or do not belong together.")
      .topic("Exporting")
      .text("GetPkcs1Pem", &C::GetPkcs1Pem)
      .doc("The key in unencrypted traditional PEM, such as \"BEGIN RSA PRIVATE KEY\"; null without a key.")
      .bytes("GetPkcs1", &C::GetPkcs1)
      .doc("The key in traditional DER (PKCS #1 for RSA, SEC 1 for EC); an empty Buffer without a key.")
      .text("GetPkcs1ENC", &C::GetPkcs1ENC, {"encoding"})
      .doc("That DER in `encoding`, such as \"base64\" or \"hex\"; null without a key.")
      .text("GetPkcs8Pem", &C::GetPkcs8Pem)
      .doc("The key in unencrypted PKCS #8 PEM (\"BEGIN PRIVATE KEY\"); null without a key.")
      .bytes("GetPkcs8", &C::GetPkcs8)
      .doc("The key in unencrypted PKCS #8 DER; an empty Buffer without a key.")
      .text("GetPkcs8ENC", &C::GetPkcs8ENC, {"encoding"})
      .doc("That DER in `encoding`, such as \"base64\" or \"hex\"; null without a key.")
      .property("Pkcs8EncryptAlg", &C::get_Pkcs8EncryptAlg, &C::put_Pkcs8EncryptAlg)
      .doc(
          "The cipher of encrypted PKCS #8 (PBES2 with HMAC-SHA1, 2048 iterations): \"aes256\" (the "
          "default), "
          "or another of \"aes128\", \"aes-128\", \"aes128-cbc\", \"aes-128-cbc\", the same for 192 and 256, "
          "\"3des\", \"des3\", \"3des-cbc\" or \"des-ede3-cbc\", in any case. Any other name throws a "
          "RangeError that lists them, and the "
          "property keeps its value.")
      .text("GetPkcs8EncryptedPem", &C::GetPkcs8EncryptedPem, {"password"})
      .doc(
          "The key in encrypted PKCS #8 PEM (\"BEGIN ENCRYPTED PRIVATE KEY\") under `password`; null without "
          "a key.")
      .bytes("GetPkcs8Encrypted", &C::GetPkcs8Encrypted, {"password"})
      .doc("The key in encrypted PKCS #8 DER under `password`; an empty Buffer without a key.")
      .text("GetPkcs8EncryptedENC", &C::GetPkcs8EncryptedENC, {"encoding", "password"})
      .doc("That DER in `encoding`, such as \"base64\"; null without a key.")
      .text("GetJwk", &C::GetJwk)
      .doc("The key as a JWK with its private parts; null without a key.")
      .text("GetXml", &C::GetXml)
      .doc("The key as XML with its private parts, such as `<RSAKeyValue>`; null without a key.")
      .text("GetRawHex", &C::GetRawHex, {"pubKeyHex"})
      .doc(
          "The private scalar of an EC key, or the seed of an Ed25519 key, in lower-case hex; puts the "
          "public "
          "key in hex into `pubKeyHex`. Null for other kinds of key.")
      .topic("Saving")
      .status("SavePemFile", &C::SavePemFile, {"path"})
      .doc(
          "Writes the key in unencrypted PKCS #8 PEM to `path`, readable by its owner only; false on "
          "failure.")
      .status("SavePkcs8PemFile", &C::SavePkcs8PemFile, {"path"})
      .doc("The same as `SavePemFile`.")
      .status("SavePkcs8File", &C::SavePkcs8File, {"path"})
      .doc("Writes the key in unencrypted PKCS #8 DER, readable by its owner only; false on failure.")
      .status("SavePkcs1File", &C::SavePkcs1File, {"path"})
      .doc("Writes the key in traditional DER, readable by its owner only; false on failure.")
      .status("SavePkcs8EncryptedFile", &C::SavePkcs8EncryptedFile, {"password", "path"})
      .doc("Writes the key in encrypted PKCS #8 DER under `password`; false on failure.")
      .status("SavePkcs8EncryptedPemFile", &C::SavePkcs8EncryptedPemFile, {"password", "path"})
      .doc("Writes the key in encrypted PKCS #8 PEM under `password`; false on failure.")
      .status("SaveXmlFile", &C::SaveXmlFile, {"path"})
      .doc("Writes the key as XML with its private parts, readable by its owner only; false on failure.");
}

}  // namespace quorvan::js
