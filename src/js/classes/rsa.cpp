/*
 * Describes the `ClsRsa` class to the script module under the name "Rsa": a single chained
 * expression ties each script name to a member of the class, with its parameter names and its doc
 * text. No key is touched while it runs; the work happens later, in the bound members. Those
 * members share one held key, so a script first generates or imports a key, then sets the padding,
 * charset and encoding, and then encrypts, decrypts, signs or verifies. The ENC members take and
 * give text in `EncodingMode`, the String members go through `Charset`, and the Bd members work on
 * the bytes of a binary data object.
 */
#include "basics/cls_bin_data.h"
#include "js/frame/check_rules.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/pubkey/cls_rsa.h"
#include "pki/x509/cls_cert.h"

namespace quorvan::js {

// A call such as `.doc` or `.failureReleases` names no member, so it belongs to the entry just
// before it, and a new entry must go in after the previous entry's whole group or it takes over
// that text. The names in braces stand in the order of the C++ parameters; their wrappers, such as
// `content` and `exact`, must move with them. Long doc texts are adjacent literals that the
// compiler joins, so the space at the end of a piece is needed. `QUORVAN_ANSWER_RULE` follows a
// literal without a comma for the same reason: it has to expand to more literal text within the
// same argument.
void defineRsa(Module& module) {
  using C = ClsRsa;
  // The registering call fixes how a failure looks to the script. `text` entries give null and
  // `bytes` entries an empty Buffer, while `test` entries keep the answer apart from the success
  // flag: a signature that does not match makes `VerifyBytes` false with `LastMethodSuccess` true,
  // but `VerifyBd`, a `status` entry, leaves both false. The five members that take a key from
  // outside carry `failureReleases(&C::unload)`, which keeps the promise that a failed import
  // leaves no key, not the earlier one; `GenerateKey` and `VerifyPrivateKey` do not carry it. A
  // `PssSaltLen` of -1 with "sha256" means 32 bytes of salt.
  module.plainClass<C>("Rsa")
      .doc(
          "Encryption (PKCS #1 v1.5 or OAEP) and signatures (PKCS #1 v1.5 or PSS) with one RSA key, which it "
          "generates or imports. Methods that need a key fail without one.")
      .logProperties()
      .topic("Keys")
      .status("GenerateKey", &C::GenerateKey, {"numBits"})
      .doc(
          "Makes a new key of `numBits` bits, 512 to 8192, with the exponent 65537; false outside that "
          "range.")
      .property("NumBits", &C::get_NumBits)
      .doc("The size of the key's modulus in bits; 0 without a key.")
      .status("ImportPrivateKey", &C::ImportPrivateKey, {"keyText"})
      .failureReleases(&C::unload)
      .doc(
          "Takes the RSA private key in `keyText`: PEM, XML, JWK, PuTTY or base64 DER. False, and no key "
          "left, when it holds no unencrypted RSA private key.")
      .status("ImportPublicKey", &C::ImportPublicKey, {"keyText"})
      .failureReleases(&C::unload)
      .doc(
          "Takes the public part of the RSA key in `keyText`, in the same forms or an OpenSSH public key "
          "line; "
          "false, and no key left, when it holds none.")
      .status("ImportPrivateKeyObj", &C::ImportPrivateKeyObj, {"key"})
      .failureReleases(&C::unload)
      .doc("Takes `key`; false, and no key left, when it is not an RSA private key.")
      .status("ImportPublicKeyObj", &C::ImportPublicKeyObj, {"key"})
      .failureReleases(&C::unload)
      .doc("Takes `key`; false, and no key left, when it is not an RSA key.")
      .status("SetX509Cert", &C::SetX509Cert, {"cert", "usePrivateKey"})
      .failureReleases(&C::unload)
      .doc(
          "Takes the certificate's RSA public key, or its private key when `usePrivateKey`; false when the "
          "certificate's key is not RSA or it has no private key, and then, as for an argument of another "
          "class, no key is left. A key that may not be exported stays inside.")
      .text("ExportPrivateKey", &C::ExportPrivateKey)
      .doc("The private key as `<RSAKeyValue>` XML; null without one, or for a key that may not be exported.")
      .text("ExportPublicKey", &C::ExportPublicKey)
      .doc("The public key as `<RSAPublicKey>` XML with the modulus and exponent; null without a key.")
      .object("ExportPrivateKeyObj", &C::ExportPrivateKeyObj)
      .doc("The private key; null without one, or for a key that may not be exported.")
      .object("ExportPublicKeyObj", &C::ExportPublicKeyObj)
      .doc("The public key; null without a key.")
      .status("VerifyPrivateKey", &C::VerifyPrivateKey, {"keyText"})
      .doc(
          "Whether `keyText` holds an RSA private key whose parts agree with one another; the key held is "
          "not changed. The result is the answer, and `LastMethodSuccess` is the result.")
      .text("SnkToXml", &C::SnkToXml, {"snkPath"})
      .doc(
          "The key of a .NET strong-name (.snk) file as XML; null when the file cannot be read or holds no "
          "key.")
      .topic("Settings")
      .property("OaepPadding", &C::get_OaepPadding, &C::put_OaepPadding)
      .doc(
          "Whether encryption uses OAEP and signatures PSS, instead of PKCS #1 v1.5 for both; false by "
          "default.")
      .property("OaepHash", &C::get_OaepHash, &C::put_OaepHash)
      .doc("The hash of OAEP; \"sha1\" by default.")
      .property("OaepMgfHash", &C::get_OaepMgfHash, &C::put_OaepMgfHash)
      .doc("The hash of the mask generation of OAEP and PSS; \"sha1\" by default.")
      .property("PssSaltLen", &C::get_PssSaltLen, &C::put_PssSaltLen)
      .doc("The length of PSS's salt in bytes; -1, the default, for the hash's length.")
      .property("Charset", &C::get_Charset, &C::put_Charset)
      .doc(
          "The charset in which the String methods turn text into bytes and back; \"windows-1252\" by "
          "default. A name that is not known reads back as empty, and every String method fails, naming it, "
          "until a known name is set. Text that the charset cannot carry, and bytes that are not text in it, "
          "fail the call.")
      .property("EncodingMode", &C::get_EncodingMode, &C::put_EncodingMode)
      .doc(
          "The encoding of the ENC methods' encoded arguments and results: \"base64\" by default, or "
          "\"hex\"...")
      .property("LittleEndian", &C::get_LittleEndian, &C::put_LittleEndian)
      .doc(
          "Whether encrypted blocks and signatures are given and taken least significant byte first, as "
          "Microsoft's CryptoAPI has them; false by default.")
      .property("NoUnpad", &C::get_NoUnpad, &C::put_NoUnpad)
      .doc("Whether decryption gives the whole raw block without removing the padding; false by default.")
      .topic("Encrypting")
      .bytes("EncryptBytes", &C::EncryptBytes, {"data", "usePrivateKey"})
      .doc(
          "`data` encrypted with the public key; with `usePrivateKey`, padded as a signature and raised with "
          "the private key instead. An empty Buffer when `data` is too long for the key.")
      .text("EncryptBytesENC", &C::EncryptBytesENC, {"data", "usePrivateKey"})
      .doc("`EncryptBytes` in `EncodingMode`; null on failure.")
      .bytes("EncryptString", &C::EncryptString, {content("text"), "usePrivateKey"})
      .doc("`text` in `Charset`, encrypted as `EncryptBytes` does; an empty Buffer on failure.")
      .text("EncryptStringENC", &C::EncryptStringENC, {content("text"), "usePrivateKey"})
      .doc("`EncryptString` in `EncodingMode`; null on failure.")
      .status("EncryptBd", &C::EncryptBd, {"bd", "usePrivateKey"})
      .doc("Encrypts the bytes of `bd` in place; false and `bd` unchanged on failure.")
      .topic("Decrypting")
      .bytes("DecryptBytes", &C::DecryptBytes, {"data", "usePrivateKey"})
      .doc(
          "`data` decrypted with the private key; without `usePrivateKey`, what the private key encrypted, "
          "recovered with the public key. An empty Buffer on failure, such as bad padding.")
      .bytes("DecryptBytesENC", &C::DecryptBytesENC, {"encodedData", "usePrivateKey"})
      .doc("The same with the data in `EncodingMode`.")
      .text("DecryptString", &C::DecryptString, {"data", "usePrivateKey"})
      .doc(
          "`data` decrypted and read in `Charset`, NULs included; null on failure, and when the bytes are "
          "not all text in the charset, which `LastErrorText` then names.")
      .text("DecryptStringENC", &C::DecryptStringENC, {"encodedData", "usePrivateKey"})
      .doc("The same with the data in `EncodingMode`.")
      .status("DecryptBd", &C::DecryptBd, {"bd", "usePrivateKey"})
      .doc("Decrypts the bytes of `bd` in place; false and `bd` unchanged on failure.")
      .topic("Signing")
      .bytes("SignBytes", &C::SignBytes, {"data", exact("hashAlgorithm")})
      .doc(
          "The signature of `data` under the private key; an empty Buffer without one or for an unknown "
          "hash.\n"
          "@param hashAlgorithm Such as \"sha256\"; a name it does not know fails.")
      .text("SignBytesENC", &C::SignBytesENC, {"data", exact("hashAlgorithm")})
      .doc("`SignBytes` in `EncodingMode`; null on failure.")
      .bytes("SignString", &C::SignString, {content("text"), exact("hashAlgorithm")})
      .doc("The signature of `text` in `Charset`; an empty Buffer on failure.")
      .text("SignStringENC", &C::SignStringENC, {content("text"), exact("hashAlgorithm")})
      .doc("`SignString` in `EncodingMode`; null on failure.")
      .bytes("SignHash", &C::SignHash, {"hash", exact("hashAlgorithm")})
      .doc("The signature of a hash already computed with `hashAlgorithm`; an empty Buffer on failure.")
      .text("SignHashENC", &C::SignHashENC, {"encodedHash", exact("hashAlgorithm")})
      .doc("The same with the hash in `EncodingMode`, and the signature too; null on failure.")
      .status("SignBd", &C::SignBd, {"bdData", exact("hashAlgorithm"), "bdSig"})
      .doc("Puts the signature of the bytes of `bdData` into `bdSig`, replacing its bytes; false on failure.")
      .bytes("OpenSslSignBytes", &C::OpenSslSignBytes, {"data"})
      .doc(
          "`data` padded as a PKCS #1 signature and raised with the private key, unhashed, as `openssl "
          "rsautl "
          "-sign` does; an empty Buffer on failure.")
      .text("OpenSslSignBytesENC", &C::OpenSslSignBytesENC, {"data"})
      .doc("`OpenSslSignBytes` in `EncodingMode`.")
      .bytes("OpenSslSignString", &C::OpenSslSignString, {content("text")})
      .doc("`text` in `Charset`, signed as `OpenSslSignBytes` does.")
      .text("OpenSslSignStringENC", &C::OpenSslSignStringENC, {content("text")})
      .doc("`OpenSslSignString` in `EncodingMode`.")
      .status("OpenSslSignBd", &C::OpenSslSignBd, {"bd"})
      .doc(
          "Replaces the bytes of `bd` with their `OpenSslSignBytes` signature; false and no change on "
          "failure.")
      .topic("Verifying")
      .test("VerifyBytes", &C::VerifyBytes, {"data", exact("hashAlgorithm"), "signature"})
      .doc(
          "Whether `signature` is the public key's signature of `data`. The result is the answer: "
          "`LastMethodSuccess` stays true when it is no, and is false only when the check cannot run (no "
          "key, "
          "a hash name it does not know, a signature that does not decode).\n"
          "@param hashAlgorithm Such as \"sha256\"; a name it does not know fails.")
      .test("VerifyBytesENC", &C::VerifyBytesENC, {"data", exact("hashAlgorithm"), "encodedSig"})
      .doc("The same with the signature in `EncodingMode`." QUORVAN_ANSWER_RULE(
          "no key, a hash name it does not know, a value that does not decode"))
      .test("VerifyString", &C::VerifyString, {content("text"), exact("hashAlgorithm"), "signature"})
      .doc("Whether `signature` signs `text` in `Charset`." QUORVAN_ANSWER_RULE(
          "no key, a hash name it does not know, a value that does not decode"))
      .test("VerifyStringENC", &C::VerifyStringENC, {content("text"), exact("hashAlgorithm"), "encodedSig"})
      .doc("The same with the signature in `EncodingMode`." QUORVAN_ANSWER_RULE(
          "no key, a hash name it does not know, a value that does not decode"))
      .test("VerifyHash", &C::VerifyHash, {"hash", exact("hashAlgorithm"), "signature"})
      .doc("Whether `signature` signs a hash already computed with `hashAlgorithm`." QUORVAN_ANSWER_RULE(
          "no key, a hash name it does not know, a value that does not decode"))
      .test("VerifyHashENC", &C::VerifyHashENC, {"encodedHash", exact("hashAlgorithm"), "encodedSig"})
      .doc("The same with the hash and the signature in `EncodingMode`." QUORVAN_ANSWER_RULE(
          "no key, a hash name it does not know, a value that does not decode"))
      .status("VerifyBd", &C::VerifyBd, {"bdData", exact("hashAlgorithm"), "bdSig"})
      .doc(
          "Whether the bytes of `bdSig` sign those of `bdData`. The result is the answer, and, unlike the "
          "other Verify members, `LastMethodSuccess` is the result: false when the signature does not "
          "verify, as when the check cannot run (no key, a hash name it does not know).")
      .bytes("OpenSslVerifyBytes", &C::OpenSslVerifyBytes, {"signature"})
      .doc(
          "The data inside an `OpenSslSignBytes` signature, recovered with the public key; an empty Buffer "
          "when "
          "its padding is wrong.")
      .bytes("OpenSslVerifyBytesENC", &C::OpenSslVerifyBytesENC, {"encodedSig"})
      .doc("The same with the signature in `EncodingMode`.")
      .text("OpenSslVerifyString", &C::OpenSslVerifyString, {"signature"})
      .doc(
          "The recovered data read in `Charset`, NULs included; null on failure, and when it is not all text "
          "in "
          "`Charset`.")
      .text("OpenSslVerifyStringENC", &C::OpenSslVerifyStringENC, {"encodedSig"})
      .doc("The same with the signature in `EncodingMode`.")
      .status("OpenSslVerifyBd", &C::OpenSslVerifyBd, {"bd"})
      .doc(
          "Replaces the signature in `bd` with the data it recovers; false and no change on failure. The "
          "result is the answer, and `LastMethodSuccess` is the result.");
}

}  // namespace quorvan::js
