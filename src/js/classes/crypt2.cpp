/*
 * Publishes ClsCrypt2 to scripts as the class `Crypt2`, where ciphers, hashes, MACs, signatures
 * and encodings work from one set of settings held by the native object. On the way in, text
 * becomes bytes through `Charset`, the operation runs, and the ENC methods write the result in
 * `EncodingMode`; decrypting takes the same path backwards. Keys, signers and recipients have to
 * be set before the calls that use them. Some calls leave state for later ones: messages and
 * hashes in pieces continue from call to call, and verifying leaves the signers that
 * `GetSignerCert` and its relatives then read.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_stream.h"
#include "basics/cls_string_builder.h"
#include "crypto/secure/cls_secure_string.h"
#include "docmodel/json/cls_json_object.h"
#include "js/frame/check_rules.h"
#include "js/frame/module.h"
#include "net/http/cls_http.h"
#include "pki/crypt2/cls_crypt2.h"
#include "pki/keys/cls_private_key.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "pki/x509/cls_xml_cert_vault.h"

namespace quorvan::js {

// Some settings serve several purposes, so a change for one affects the others: `HashAlgorithm`
// drives hashes, HMAC and signatures, and `KeyLength` also sets the HAVAL output and the envelope
// cipher's strength. Unknown names are not treated alike: `CryptAlgorithm` and `CipherMode` throw,
// `HashAlgorithm` keeps the name and fails at the next use, `EncodingMode` ignores it, and
// `Charset` falls back to its default. Setting `SecretKey` to 16 bytes leaves `KeyLength` at 256,
// so AES fills the key with 16 zero bytes; `SetEncodedKey` with 32 hex digits sets it to 128
// instead.
void defineCrypt2(Module& module) {
  using C = ClsCrypt2;
  // The QUORVAN rule macros follow a string without a comma, so they must expand to string
  // literals that join it. `.test` and some `.status` entries return an answer, where false need
  // not mean that the call failed. `.failureReleases` follows setters that replace a certificate,
  // so that even an argument of the wrong class leaves no old one in use; `AddSigningCert` has
  // none because it keeps earlier signers. A message in three pieces needs `FirstChunk` and
  // `LastChunk` as true and false, then both false, then false and true. `Totp` with start 0, time
  // 59 and step 30 uses counter 1.
  module.eventClass<C>("Crypt2")
      .doc(
          "Symmetric encryption, hashes, MACs, password hashing and key derivation, encodings, and CMS "
          "signatures and envelopes, all under one set of settings.")
      .logProperties()
      .abortCurrent()
      .heartbeatMs()
      .uncommonOptions()
      .loadTaskCaller()
      .topic("Choosing the cipher")
      .property("CryptAlgorithm", &C::get_CryptAlgorithm, &C::put_CryptAlgorithm)
      .doc(
          "The cipher: \"aes\" (the default, \"rijndael\" too), \"chacha20\" (or \"chacha\"), \"twofish\", "
          "\"blowfish2\", \"blowfish_old\", \"des\", which is single or triple DES by `KeyLength`, \"3des\", "
          "\"tripledes\" or \"tdes\", which are triple DES at any `KeyLength`, \"rc2\", \"arc4\" (\"rc4\" "
          "and "
          "\"arcfour\" too), \"pbes1\", \"pbes2\", \"pki\" for CMS envelopes, or \"none\"; each whole, in "
          "any "
          "case, with blanks around. Any other name throws a RangeError that lists them, and the property "
          "keeps its cipher.")
      .property("CipherMode", &C::get_CipherMode, &C::put_CipherMode)
      .doc(
          "The mode: \"cbc\" (the default), \"ecb\", \"cfb\", \"ofb\", \"ctr\", \"gcm\", or \"aead\" for "
          "ChaCha20-Poly1305, in any case, with blanks around. Any other name throws a RangeError that lists "
          "them, and the property keeps its mode.")
      .property("KeyLength", &C::get_KeyLength, &C::put_KeyLength)
      .doc(
          "The key's length in bits; 256 by default. `RandomizeKey` makes a key of this length; DES takes "
          "56, "
          "112 or 168. Setting `SecretKey` does not change it; `SetEncodedKey` does.")
      .property("PaddingScheme", &C::get_PaddingScheme, &C::put_PaddingScheme)
      .doc(
          "How block modes pad the last block: 0 PKCS #7 (the default), 1 random bytes and a length, 2 "
          "random "
          "bytes, 3 zeros, 4 spaces.")
      .property("BlockSize", &C::get_BlockSize)
      .doc(
          "The block size of `CryptAlgorithm` in bytes: 16 for AES, 8 for DES, 1 for a stream cipher, 0 for "
          "\"pki\", "
          "\"pbes1\" and \"pbes2\".")
      .property("Rc2EffectiveKeyLength", &C::get_Rc2EffectiveKeyLength, &C::put_Rc2EffectiveKeyLength)
      .doc("The effective key length of RC2 in bits; 128 by default.")
      .property("InitialCount", &C::get_InitialCount, &C::put_InitialCount)
      .doc("The number of ChaCha20's first block; 0 by default.")
      .topic("The key and the other inputs")
      .property("SecretKey", &C::get_SecretKey, &C::put_SecretKey)
      .doc(
          "The secret key's bytes. A short AES, DES or Blowfish key is filled with zeros to `KeyLength`, "
          "which "
          "setting this does not change.")
      .property("IV", &C::get_IV, &C::put_IV)
      .doc(
          "The IV or nonce; empty until set, which counts as zeros. GCM uses all of it; ChaCha20-Poly1305 "
          "takes exactly 12 bytes and fails on any other length.")
      .property("Salt", &C::get_Salt, &C::put_Salt)
      .doc("The salt of \"pbes1\" and \"pbes2\"; empty by default.")
      .attempt("SetEncodedKey", &C::SetEncodedKey, {"keyText", "encoding"})
      .doc(
          "Sets `SecretKey` from `keyText` decoded as `encoding` (\"hex\", \"base64\"...), and `KeyLength` "
          "to "
          "its size. When it decodes to nothing, nothing changes and `LastMethodSuccess` is false.")
      .text("GetEncodedKey", &C::GetEncodedKey, {"encoding"})
      .doc("`SecretKey` in `encoding`, such as \"hex\" or \"base64\".")
      .attempt("SetEncodedIV", &C::SetEncodedIV, {"data", "encoding"})
      .doc(
          "Sets `IV` from `data` decoded as `encoding`; no change, and `LastMethodSuccess` false, when it "
          "does not decode.")
      .text("GetEncodedIV", &C::GetEncodedIV, {"encoding"})
      .doc("`IV` in `encoding`, as long as the cipher's IV (16 bytes for AES, 12 for ChaCha20).")
      .attempt("SetEncodedSalt", &C::SetEncodedSalt, {"data", "encoding"})
      .doc(
          "Sets `Salt` from `data` decoded as `encoding`; no change, and `LastMethodSuccess` false, when it "
          "does not decode.")
      .text("GetEncodedSalt", &C::GetEncodedSalt, {"encoding"})
      .doc("`Salt` in `encoding`.")
      .status("SetEncodedAad", &C::SetEncodedAad, {"data", "encoding"})
      .doc(
          "Sets the additional data that GCM and ChaCha20-Poly1305 authenticate, decoded from `data` as "
          "`encoding`; false when it does not decode.")
      .text("GetEncodedAad", &C::GetEncodedAad, {"encoding"})
      .doc("The additional authenticated data in `encoding`.")
      .status("SetEncodedAuthTag", &C::SetEncodedAuthTag, {"data", "encoding"})
      .doc(
          "Sets the tag that GCM or ChaCha20-Poly1305 decryption must find; empty `data` clears it. False "
          "when "
          "it does not decode.")
      .text("GetEncodedAuthTag", &C::GetEncodedAuthTag, {"encoding"})
      .doc("The tag that the last GCM or ChaCha20-Poly1305 encryption made, or the one set, in `encoding`.")
      .attempt("RandomizeKey", &C::RandomizeKey)
      .doc("Sets `SecretKey` to `KeyLength` bits from the system's entropy.")
      .attempt("RandomizeIV", &C::RandomizeIV)
      .doc("Sets `IV` to random bytes, as many as the cipher's IV takes.")
      .topic("Encrypting and decrypting")
      .bytes("EncryptBytes", &C::EncryptBytes, {"data"})
      .doc(
          "`data` encrypted; an empty Buffer on failure, such as no key, with the reason in `LastErrorText`.")
      .text("EncryptBytesENC", &C::EncryptBytesENC, {"data"})
      .doc("`data` encrypted, in `EncodingMode`; null on failure.")
      .bytes("EncryptString", &C::EncryptString, {content("text")})
      .doc("`text` in `Charset`, encrypted; an empty Buffer on failure.")
      .text("EncryptStringENC", &C::EncryptStringENC, {content("text")})
      .doc("`text` in `Charset`, encrypted, in `EncodingMode`; null on failure.")
      .text("EncryptEncoded", &C::EncryptEncoded, {"encodedData"})
      .doc(
          "The bytes that `encodedData` holds in `EncodingMode`, encrypted and encoded the same way; null on "
          "failure.")
      .status("EncryptBd", &C::EncryptBd, {"data"})
      .doc("Encrypts the bytes of `data` in place; false and `data` unchanged on failure.")
      .status("EncryptSb", &C::EncryptSb, {"text", "out"})
      .doc("Encrypts the builder's text in `Charset` into `out`, which is emptied first; false on failure.")
      .text("EncryptSecureENC", &C::EncryptSecureENC, {"text"})
      .doc("The secure string's text in `Charset`, encrypted, in `EncodingMode`; null on failure.")
      .bytes("DecryptBytes", &C::DecryptBytes, {"data"})
      .doc(
          "`data` decrypted; an empty Buffer on failure. Outside GCM and ChaCha20-Poly1305 a wrong key is "
          "not noticed: bad "
          "padding is left in place.")
      .bytes("DecryptBytesENC", &C::DecryptBytesENC, {"encodedData"})
      .doc(
          "The bytes that `encodedData` holds in `EncodingMode`, decrypted; an empty Buffer on failure or "
          "text that does not decode.")
      .text("DecryptString", &C::DecryptString, {"data"})
      .doc(
          "`data` decrypted and read as text in `Charset`, NULs included; null on failure, and when the "
          "bytes are not all text in the charset, which `LastErrorText` then names.")
      .text("DecryptStringENC", &C::DecryptStringENC, {"encodedData"})
      .doc(
          "The bytes that `encodedData` holds in `EncodingMode`, decrypted and read in `Charset`, NULs "
          "included; null on failure, and when the bytes are not all text in the charset.")
      .text("DecryptEncoded", &C::DecryptEncoded, {"encodedData"})
      .doc(
          "The bytes that `encodedData` holds in `EncodingMode`, decrypted and encoded the same way; null on "
          "failure.")
      .status("DecryptBd", &C::DecryptBd, {"data"})
      .doc("Decrypts the bytes of `data` in place; false and `data` unchanged on failure.")
      .status("DecryptSb", &C::DecryptSb, {"data", "out"})
      .doc(
          "Decrypts `data`, appends the text in `Charset`, NULs included, to `out`, and leaves the decrypted "
          "bytes in `data`; false and both unchanged on failure, and when the bytes are not all text in "
          "`Charset`.")
      .status("DecryptSecureENC", &C::DecryptSecureENC, {"encodedData", "out"})
      .doc(
          "Decrypts the bytes that `encodedData` holds in `EncodingMode` and appends the text in `Charset`, "
          "NULs included, to `out`; false, with `out` unchanged, on failure, and when the bytes are not all "
          "text "
          "in `Charset`.")
      .property("FirstChunk", &C::get_FirstChunk, &C::put_FirstChunk)
      .doc(
          "Whether the next encryption or decryption begins a message; true by default. Set it and "
          "`LastChunk` "
          "false to give a message in pieces.")
      .property("LastChunk", &C::get_LastChunk, &C::put_LastChunk)
      .doc(
          "Whether the next encryption or decryption ends the message, padding it and making or checking the "
          "tag; true by default.")
      .topic("Streams and files")
      .status("EncryptStream", &C::EncryptStream, {"stream"}, withAsync)
      .doc("Encrypts what `stream` supplies into what it passes on, piece by piece; false on failure.")
      .status("DecryptStream", &C::DecryptStream, {"stream"}, withAsync)
      .doc(
          "Decrypts what `stream` supplies into what it passes on; false on failure. The output comes before "
          "the tag is checked: trust it only once this succeeds.")
      .status("QvEncryptFile", &C::QvEncryptFile, {"inputFile", "outputFile"}, withAsync)
      .doc(
          "Encrypts `inputFile` into `outputFile`, which may be the same file; false on failure, with "
          "`outputFile` as it was.")
      .status("QvDecryptFile", &C::QvDecryptFile, {"inputFile", "outputFile"}, withAsync)
      .doc(
          "Decrypts `inputFile` into `outputFile`, which may be the same file; false on failure, such as a "
          "wrong tag, with `outputFile` as it was.")
      .topic("Passwords and key derivation")
      .property("PbesAlgorithm", &C::get_PbesAlgorithm, &C::put_PbesAlgorithm)
      .doc(
          "The cipher that \"pbes1\" and \"pbes2\" use under the password, by a name that `CryptAlgorithm` "
          "takes; \"des\" by default, and AES for a name that it does not take. PBES1 runs DES, a triple-DES "
          "name included, or RC2.")
      .property("PbesPassword", &C::get_PbesPassword, &C::put_PbesPassword)
      .doc("The password of \"pbes1\" and \"pbes2\", taken in `Charset`; empty by default.")
      .property("IterationCount", &C::get_IterationCount, &C::put_IterationCount)
      .doc("The iterations of \"pbes1\" and \"pbes2\"; 1024 by default, and at least 1.")
      .text(
          "Pbkdf1", &C::Pbkdf1,
          {"password", "charset", exact("hashAlg"), "salt", "iterationCount", "outputKeyBitLen", "encoding"})
      .doc(
          "A key of `outputKeyBitLen` bits from PBKDF1 over `password`, in `encoding`; null on failure.\n"
          "@param charset The charset of `password`, or \"hex\" or \"base64\" when it is encoded bytes.\n"
          "@param hashAlg Such as \"sha1\" or \"md5\".\n"
          "@param salt The salt, in `encoding`.\n"
          "@param encoding The encoding of `salt` and of the result, such as \"hex\".")
      .text(
          "Pbkdf2", &C::Pbkdf2,
          {"password", "charset", exact("hashAlg"), "salt", "iterationCount", "outputKeyBitLen", "encoding"})
      .doc(
          "A key of `outputKeyBitLen` bits from PBKDF2 (HMAC with `hashAlg`) over `password`, in `encoding`; "
          "null on failure.\n"
          "@param charset The charset of `password`, or \"hex\" or \"base64\" when it is encoded bytes.\n"
          "@param hashAlg Such as \"sha256\".\n"
          "@param salt The salt, in `encoding`.\n"
          "@param encoding The encoding of `salt` and of the result, such as \"hex\".")
      .attempt("SetSecretKeyViaPassword", &C::SetSecretKeyViaPassword, {"password"})
      .doc(
          "Sets `SecretKey` from one round of MD5 over `password` in `Charset`, and lets decryption read the "
          "\"Salted__\" output of `openssl enc` without `-pbkdf2`. Use `Pbkdf2` for new keys. A password "
          "that `Charset` cannot carry fails the call, with the charset named in `LastErrorText`, and "
          "leaves the key as it was.")
      .bytes("GenerateSecretKey", &C::GenerateSecretKey, {"password"})
      .doc(
          "The key that `SetSecretKeyViaPassword` would set, `KeyLength` bits at most, without setting it; "
          "an empty Buffer, with `LastMethodSuccess` false, when `Charset` cannot carry the password.")
      .text("GenEncodedSecretKey", &C::GenEncodedSecretKey, {"password", "encoding"})
      .doc(
          "`GenerateSecretKey`'s key in `encoding`; null for \"ansi\" or \"ascii\", which cannot hold every "
          "byte, and when `Charset` cannot carry the password.")
      .text("MySqlAesEncrypt", &C::MySqlAesEncrypt, {content("text"), "password"})
      .doc(
          "`text` in `Charset` encrypted as MySQL's `AES_ENCRYPT` does (AES-128-ECB), in hex; null on "
          "failure.")
      .text("MySqlAesDecrypt", &C::MySqlAesDecrypt, {"hexData", "password"})
      .doc(
          "The text that MySQL's `AES_ENCRYPT` made, from its hex, read in `Charset`, NULs included; null "
          "when "
          "the hex or the decryption fails, or the bytes are not all text in `Charset`.")
      .text("AesKeyWrap", &C::AesKeyWrap, {"kek", "keyData", "encoding"})
      .doc(
          "`keyData` wrapped under the key-encryption key `kek` (RFC 3394), in `encoding`; null on failure.\n"
          "@param encoding The encoding of both arguments and of the result, such as \"hex\".")
      .text("AesKeyUnwrap", &C::AesKeyUnwrap, {"kek", "wrappedKey", "encoding"})
      .doc(
          "The key inside `wrappedKey`, unwrapped under `kek` (RFC 3394), in `encoding`; null when the "
          "integrity check fails.\n"
          "@param encoding The encoding of both arguments and of the result, such as \"hex\".")
      .property("BCryptWorkFactor", &C::get_BCryptWorkFactor, &C::put_BCryptWorkFactor)
      .doc("The cost of `BCryptHash`, a power of two: 10 by default, kept within 4 to 31.")
      .text("BCryptHash", &C::BCryptHash, {"password"})
      .doc("The bcrypt hash of `password`, in the \"$2a$\" form with a random salt; null on failure.")
      .status("BCryptVerify", &C::BCryptVerify, {"password", "bcryptHash"})
      .doc(
          "Whether `password` gives `bcryptHash`; false also when the hash is malformed. The result is the "
          "answer, and `LastMethodSuccess` is the result.")
      .topic("Hashing")
      .property("HashAlgorithm", &C::get_HashAlgorithm, &C::put_HashAlgorithm)
      .doc(
          "The hash of the hash methods, of HMAC and of signatures: \"sha1\" (the default), \"sha224\", "
          "\"sha256\", \"sha384\", \"sha512\", \"sha3-256\", \"md5\", \"ripemd160\", \"haval\"... in any "
          "case and with or without hyphens. A name that is none of these reads back as it was written, and "
          "the next method that needs the hash fails with \"Unsupported hash algorithm.\"")
      .property("HavalRounds", &C::get_HavalRounds, &C::put_HavalRounds)
      .doc("The rounds of HAVAL, 3 (the default) to 5. `KeyLength` chooses its output size in bits.")
      .bytes("HashBytes", &C::HashBytes, {"data"})
      .doc("The hash of `data`; an empty Buffer when the algorithm is not available.")
      .text("HashBytesENC", &C::HashBytesENC, {"data"})
      .doc("The hash of `data` in `EncodingMode`; null on failure.")
      .bytes("HashString", &C::HashString, {content("text")})
      .doc("The hash of `text` in `Charset`; an empty Buffer on failure.")
      .text("HashStringENC", &C::HashStringENC, {content("text")})
      .doc("The hash of `text` in `Charset`, in `EncodingMode`; null on failure.")
      .text("HashBdENC", &C::HashBdENC, {"data"})
      .doc("The hash of the bytes in `data`, in `EncodingMode`; null on failure.")
      .bytes("HashFile", &C::HashFile, {"path"}, withAsync)
      .doc("The hash of the file at `path`, read in pieces; an empty Buffer when it cannot be read.")
      .text("HashFileENC", &C::HashFileENC, {"path"}, withAsync)
      .doc("The hash of the file at `path` in `EncodingMode`; null when it cannot be read.")
      .status("HashBeginBytes", &C::HashBeginBytes, {"data"})
      .doc("Starts a hash in pieces with `data`, forgetting one of the same algorithm under way.")
      .status("HashBeginString", &C::HashBeginString, {content("text")})
      .doc("Starts a hash in pieces with `text` in `Charset`.")
      .status("HashMoreBytes", &C::HashMoreBytes, {"data"})
      .doc("Adds `data` to the hash in pieces; starts one when none is under way.")
      .status("HashMoreString", &C::HashMoreString, {content("text")})
      .doc("Adds `text` in `Charset` to the hash in pieces.")
      .bytes("HashFinal", &C::HashFinal)
      .doc("The hash of all the pieces given, which ends it; the hash of nothing when none were.")
      .text("HashFinalENC", &C::HashFinalENC)
      .doc("`HashFinal` in `EncodingMode`.")
      .count("CrcBytes", &C::CrcBytes, {"crcName", "data"})
      .doc("The CRC-32 of `data`, as ZIP has it.\n@param crcName Not looked at: the CRC is always CRC-32.")
      .attempt("CrcFile", &C::CrcFile, {"crcName", "path"}, withAsync)
      .doc(
          "The CRC-32 of the file at `path`; 0 when it cannot be read.\n"
          "@param crcName Not looked at: the CRC is always CRC-32.")
      .topic("MACs and one-time passwords")
      .property("MacAlgorithm", &C::get_MacAlgorithm, &C::put_MacAlgorithm)
      .doc("\"hmac\" (the default), over `HashAlgorithm`, or \"poly1305\", which takes a 32-byte key.")
      .status("SetMacKeyBytes", &C::SetMacKeyBytes, {"key"})
      .doc("Sets the MAC's key.")
      .status("SetMacKeyEncoded", &C::SetMacKeyEncoded, {"key", "encoding"})
      .doc(
          "Sets the MAC's key from `key` decoded as `encoding`; false and no change when it does not decode.")
      .status("SetMacKeyString", &C::SetMacKeyString, {content("key")})
      .doc("Sets the MAC's key to `key` in `Charset`.")
      .bytes("MacBytes", &C::MacBytes, {"data"})
      .doc("The MAC of `data`; an empty Buffer on failure, such as a Poly1305 key that is not 32 bytes.")
      .text("MacBytesENC", &C::MacBytesENC, {"data"})
      .doc("The MAC of `data` in `EncodingMode`; null on failure.")
      .bytes("MacString", &C::MacString, {content("text")})
      .doc("The MAC of `text` in `Charset`; an empty Buffer on failure.")
      .text("MacStringENC", &C::MacStringENC, {content("text")})
      .doc("The MAC of `text` in `Charset`, in `EncodingMode`; null on failure.")
      .text("MacBdENC", &C::MacBdENC, {"data"})
      .doc("The MAC of the bytes in `data`, in `EncodingMode`; null on failure.")
      .text("Hotp", &C::Hotp,
            {"secret", "secretEncoding", "counterHex", "numDigits", "truncOffset", exact("hashAlg")})
      .doc(
          "The HOTP one-time password (RFC 4226) of `numDigits` digits, 1 to 8; null when the secret or the "
          "counter does not decode.\n"
          "@param secretEncoding Such as \"base32\" or \"hex\".\n"
          "@param counterHex The counter in hex, up to 8 bytes.\n"
          "@param truncOffset The offset of the four bytes taken from the MAC, or -1 for dynamic "
          "truncation.\n"
          "@param hashAlg Such as \"sha1\".")
      .text("Totp", &C::Totp,
            {"secret", "secretEncoding", decimal("startTime"), decimalOrEmpty("currentTime"), "timeStep",
             "numDigits", "truncOffset", exact("hashAlg")})
      .doc(
          "The TOTP one-time password (RFC 6238) of `numDigits` digits, 1 to 8; null when the secret does "
          "not "
          "decode.\n"
          "@param secretEncoding Such as \"base32\" or \"hex\".\n"
          "@param startTime Unix time in seconds, in decimal, at which the count starts; usually \"0\". "
          "A start before 1970 counts as 0, with a log line. Other text fails the call.\n"
          "@param currentTime Unix time in seconds, in decimal; empty for now. Other text fails the call. A "
          "time before `startTime`, or before 1970, gives the counter 0, with a log line.\n"
          "@param timeStep Seconds per password, usually 30; below 1 counts as 1, with a log line.\n"
          "@param truncOffset The offset of the four bytes taken from the MAC, or -1 for dynamic "
          "truncation.\n"
          "@param hashAlg Such as \"sha1\".")
      .topic("Text and encodings")
      .property("Charset", &C::get_Charset, &C::put_Charset)
      .doc(
          "The charset in which text becomes bytes and back; \"windows-1252\" by default. A name it does not "
          "know means the default.")
      .property("EncodingMode", &C::get_EncodingMode, &C::put_EncodingMode)
      .doc(
          "The encoding of the methods ending in ENC: \"base64\" (the default), \"hex\", \"hexlower\", "
          "\"base64url\", \"base32\", \"base58\", \"qp\", \"url\", \"uu\"... A name it does not know is "
          "ignored.")
      .property("UuFilename", &C::get_UuFilename, &C::put_UuFilename)
      .doc(
          "The file name of the \"begin\" line that the \"uu\" encoding writes; \"file.dat\" by default, and "
          "what decoding found.")
      .property("UuMode", &C::get_UuMode, &C::put_UuMode)
      .doc("The octal mode of that line; \"644\" by default.")
      .text("Encode", &C::Encode, {"data", "encoding"})
      .doc("`data` in `encoding`, such as \"base64\" or \"hex\".")
      .bytes("Decode", &C::Decode, {"encodedText", "encoding"})
      .doc("The bytes that `encodedText` holds in `encoding`; an empty Buffer when it does not decode.")
      .text("EncodeString", &C::EncodeString, {content("text"), "charset", "encoding"})
      .doc(
          "`text` in `charset`, such as \"utf-8\", then in `encoding`, such as \"base64\"; null, with a log "
          "line that names the charset, when `charset` lacks a character of `text`.")
      .text("DecodeString", &C::DecodeString, {"encodedText", "charset", "encoding"})
      .doc(
          "The text whose bytes in `charset` `encodedText` holds in `encoding`, NULs included; null when it "
          "does not decode, `charset` is not known, or its bytes are not all text in `charset`.")
      .text("ReEncode", &C::ReEncode, {"encodedData", "fromEncoding", "toEncoding"})
      .doc(
          "`encodedData` decoded from `fromEncoding` and encoded in `toEncoding`; null when it does not "
          "decode.")
      .text("EncodeInt", &C::EncodeInt, {"value", "numBytes", "littleEndian", "encoding"})
      .doc(
          "The lowest `numBytes` bytes of `value`, zeros beyond the fourth, in `encoding`; null when "
          "`numBytes` "
          "is below 1.")
      .text("BytesToString", &C::BytesToString, {"data", "charset"})
      .doc(
          "`data` read as text in `charset`, such as \"utf-8\", NULs included; an empty name is "
          "windows-1252, "
          "in which `StringToBytes` writes, and an unknown charset is read as utf-8; null, with a log line "
          "that names the charset, when the bytes are not all text in it.")
      .bytes("StringToBytes", &C::StringToBytes, {content("text"), "charset"})
      .doc(
          "`text` in `charset`, such as \"utf-8\" (windows-1252 when empty); an empty Buffer when the "
          "charset is unknown or lacks a "
          "character of `text`, with a log line that names it.")
      .bytes("ByteSwap4321", &C::ByteSwap4321, {"data"})
      .doc("`data` with the bytes of each group of four reversed; a shorter last group is reversed too.")
      .text("TrimEndingWith", &C::TrimEndingWith, {"text", "ending"})
      .doc("`text` without every `ending` at its end.")
      .bytes("ReadFile", &C::ReadFile, {"path"})
      .doc("The contents of the file at `path`; an empty Buffer when it cannot be read.")
      .status("WriteFile", &C::WriteFile, {"path", "data"})
      .doc("Writes `data` to the file at `path`, replacing it; false when it cannot be written.")
      .text("GenerateUuid", &C::GenerateUuid)
      .doc("A random UUID (version 4), such as \"0f8fad5b-d9cb-469f-a165-70867728950e\".")
      .text("GenRandomBytesENC", &C::GenRandomBytesENC, {"numBytes"})
      .doc("`numBytes` bytes from the system's entropy, in `EncodingMode`; null when `numBytes` is negative.")
      .topic("Certificates and their keys")
      .status("SetSigningCert", &C::SetSigningCert, {"cert"})
      .failureReleases(&C::ClearSigningCerts)
      .doc(
          "Makes `cert`, whose private key signs, the only signer; false when `cert` holds no certificate. "
          "A missing key is found in the PFX sources and vaults when signing. A failure, or an argument of "
          "another class, leaves no signer.")
      .status("SetSigningCert2", &C::SetSigningCert2, {"cert", "key"})
      .failureReleases(&C::ClearSigningCerts)
      .doc(
          "Makes `cert` the only signer, with `key` as its private key; false when `key` is not the "
          "certificate's. A failure, or an argument of another class, leaves no signer.")
      .status("AddSigningCert", &C::AddSigningCert, {"cert"})
      .doc("Adds `cert` as a further signer; false when it holds no certificate.")
      .none("ClearSigningCerts", &C::ClearSigningCerts)
      .doc("Forgets every signer.")
      .status("SetVerifyCert", &C::SetVerifyCert, {"cert"})
      .doc(
          "Supplies a certificate that a signature to verify may lack; it does not make a signature trusted.")
      .status("SetEncryptCert", &C::SetEncryptCert, {"cert"})
      .failureReleases(&C::ClearEncryptCerts)
      .doc(
          "Makes `cert` the only recipient of the envelopes that \"pki\" encryption makes; a `cert` that "
          "holds no certificate, or an argument of another class, leaves none.")
      .attempt("AddEncryptCert", &C::AddEncryptCert, {"cert"})
      .doc("Adds `cert` as a further recipient; `LastMethodSuccess` is false when it holds no certificate.")
      .none("ClearEncryptCerts", &C::ClearEncryptCerts)
      .doc("Forgets every recipient.")
      .status("SetDecryptCert", &C::SetDecryptCert, {"cert"})
      .failureReleases(&C::dropDecryptCert)
      .doc(
          "Makes `cert` and its private key open envelopes; unset, a recipient's key is looked for in the "
          "PFX "
          "sources and vaults.")
      .status("SetDecryptCert2", &C::SetDecryptCert2, {"cert", "key"})
      .failureReleases(&C::dropDecryptCert)
      .doc(
          "Makes `cert` open envelopes with `key`; false when `key` holds no private key. A failure, or an "
          "argument of another class, leaves neither the certificate nor a key set before.")
      .object("GetDecryptCert", &C::GetDecryptCert)
      .doc("The certificate of the recipient whose key opened the last envelope; null when none did.")
      .status("AddPfxSourceData", &C::AddPfxSourceData, {"pfxData", "password"})
      .doc(
          "Adds the certificates and keys of a PFX to those searched for signers and recipients; false when "
          "it does not open.")
      .status("AddPfxSourceFile", &C::AddPfxSourceFile, {"pfxPath", "password"})
      .doc("The same with a PFX file; false when it cannot be read or opened.")
      .status("UseCertVault", &C::UseCertVault, {"vault"})
      .doc("Adds the certificates and keys of `vault` to those searched for issuers, signers and recipients.")
      .property("Pkcs7CryptAlg", &C::get_Pkcs7CryptAlg, &C::put_Pkcs7CryptAlg)
      .doc(
          "The cipher of the content of an envelope, with `KeyLength`: \"aes\" (or \"rijndael\") by default, "
          "\"des\" (single DES for a `KeyLength` of 40, else triple DES), \"3des\", \"tripledes\" or "
          "\"tdes\" "
          "(triple DES at any `KeyLength`), \"rc2\", or \"arc4\" (\"rc4\", \"arcfour\"), whole, in any case, "
          "with blanks around. Any other name throws a RangeError that lists them, and the property keeps "
          "its "
          "value. It reads back as \"aes\", \"des\", \"rc2\" or \"arc4\".")
      .property("OaepPadding", &C::get_OaepPadding, &C::put_OaepPadding)
      .doc("Whether envelopes wrap their key with RSA-OAEP instead of PKCS #1 v1.5; false by default.")
      .property("OaepHash", &C::get_OaepHash, &C::put_OaepHash)
      .doc("The hash of OAEP; \"sha256\" by default. The names are those of `HashAlgorithm`.")
      .property("OaepMgfHash", &C::get_OaepMgfHash, &C::put_OaepMgfHash)
      .doc("The hash of OAEP's mask generation; \"sha1\" by default.")
      .topic("Signing")
      .property("SigningAlg", &C::get_SigningAlg, &C::put_SigningAlg)
      .doc(
          "How RSA signers sign, read back as \"PKCS1-V1_5\" (the default) or \"RSASSA-PSS\": "
          "\"PKCS1-V1_5\" or \"RSASSA-PKCS1-V1_5\" for PKCS #1 v1.5, \"RSASSA-PSS\" or \"PSS\" for PSS, in "
          "any case and "
          "with blanks around, the empty text for the default; any other name throws a RangeError that lists "
          "them and keeps the value.")
      .property("IncludeCertChain", &C::get_IncludeCertChain, &C::put_IncludeCertChain)
      .doc(
          "Whether a signature carries the signers' chains up to their roots, as far as known; true by "
          "default.")
      .property("SigningAttributes", &C::get_SigningAttributes, &C::put_SigningAttributes)
      .doc(
          "A JSON text that chooses the signed attributes: `signingTime`, `signingCertificateV2`, "
          "`timestampToken`... (docs/cms.md lists them). By default the content type, the time and the "
          "digest.")
      .property("CadesEnabled", &C::get_CadesEnabled, &C::put_CadesEnabled)
      .doc("Whether signatures sign the signer's certificate, as CAdES-BES requires; false by default.")
      .property("CadesSigPolicyId", &C::get_CadesSigPolicyId, &C::put_CadesSigPolicyId)
      .doc("The OID of a CAdES-EPES signature policy; empty by default, for none.")
      .property("CadesSigPolicyUri", &C::get_CadesSigPolicyUri, &C::put_CadesSigPolicyUri)
      .doc("The URI of that policy.")
      .property("CadesSigPolicyHash", &C::get_CadesSigPolicyHash, &C::put_CadesSigPolicyHash)
      .doc(
          "The hash of that policy's document, in base64; its length names the algorithm (SHA-1, SHA-256, "
          "SHA-384, SHA-512 or MD5), and a text that is not Base64 or of another length fails the signing.")
      .property("CmsOptions", &C::get_CmsOptions, &C::put_CmsOptions)
      .doc(
          "A JSON text of switches for CMS, such as `{\"OmitAlgorithmIdNull\": true}`: `ConstructedOctets`, "
          "`DigestData`, `OmitAlgorithmIdNull`, `CanonicalizeITIDA`, `ValidateTimestampTokens`. Empty by "
          "default.")
      .none("SetTsaHttpObj", &C::SetTsaHttpObj, {"http"})
      .doc(
          "Fetches time stamps through `http`, with its proxy and TLS settings, instead of a new client each "
          "time.")
      .bytes("SignBytes", &C::SignBytes, {"data"}, withAsync)
      .doc(
          "A detached CMS signature of `data` by every signer; an empty Buffer on failure, such as no signer "
          "or no key.")
      .text("SignBytesENC", &C::SignBytesENC, {"data"}, withAsync)
      .doc("`SignBytes` in `EncodingMode`.")
      .bytes("SignString", &C::SignString, {content("text")}, withAsync)
      .doc("A detached CMS signature of `text` in `Charset`; an empty Buffer on failure.")
      .text("SignStringENC", &C::SignStringENC, {content("text")}, withAsync)
      .doc("`SignString` in `EncodingMode`.")
      .text("SignSbENC", &C::SignSbENC, {"text"}, withAsync)
      .doc("A detached CMS signature of the builder's text in `Charset`, in `EncodingMode`; null on failure.")
      .text("SignBdENC", &C::SignBdENC, {"data"}, withAsync)
      .doc("A detached CMS signature of the bytes in `data`, in `EncodingMode`; null on failure.")
      .bytes("OpaqueSignBytes", &C::OpaqueSignBytes, {"data"}, withAsync)
      .doc("A CMS signed message that carries `data`; an empty Buffer on failure.")
      .text("OpaqueSignBytesENC", &C::OpaqueSignBytesENC, {"data"}, withAsync)
      .doc("`OpaqueSignBytes` in `EncodingMode`.")
      .bytes("OpaqueSignString", &C::OpaqueSignString, {content("text")}, withAsync)
      .doc("A CMS signed message that carries `text` in `Charset`; an empty Buffer on failure.")
      .text("OpaqueSignStringENC", &C::OpaqueSignStringENC, {content("text")}, withAsync)
      .doc("`OpaqueSignString` in `EncodingMode`.")
      .status("OpaqueSignBd", &C::OpaqueSignBd, {"data"}, withAsync)
      .doc(
          "Replaces the bytes of `data` with a CMS signed message that carries them; false and no change on "
          "failure.")
      .status("CreateDetachedSignature", &C::CreateDetachedSignature, {"inFile", "sigFile"})
      .doc("Writes a detached CMS signature of the file `inFile` to `sigFile`; false on failure.")
      .status("CreateP7S", &C::CreateP7S, {"inFilename", "outFilename"}, withAsync)
      .doc(
          "Writes a detached CMS signature (.p7s) of the file `inFilename` to `outFilename`; false on "
          "failure.")
      .status("CreateP7M", &C::CreateP7M, {"inPath", "outPath"}, withAsync)
      .doc("Writes a CMS signed message (.p7m) carrying the file `inPath` to `outPath`; false on failure.")
      .topic("Verifying")
      .test("VerifyBytes", &C::VerifyBytes, {"data", "signature"})
      .doc(
          "Whether the detached CMS `signature` verifies over `data` for every signer. It says nothing of "
          "who the signers are: check `GetSignerCert`." QUORVAN_ANSWER_RULE(
              "no signature, or one that does not parse"))
      .test("VerifyBytesENC", &C::VerifyBytesENC, {"data", "encodedSignature"})
      .doc("The same with the signature in `EncodingMode`." QUORVAN_ANSWER_RULE(
          "no signature, or one that does not decode or parse"))
      .test("VerifyString", &C::VerifyString, {content("text"), "signature"})
      .doc("Whether the detached `signature` verifies over `text` in `Charset`." QUORVAN_ANSWER_RULE(
          "no signature, or one that does not parse"))
      .test("VerifyStringENC", &C::VerifyStringENC, {content("text"), "encodedSignature"})
      .doc("The same with the signature in `EncodingMode`." QUORVAN_ANSWER_RULE(
          "no signature, or one that does not decode or parse"))
      .status("VerifySbENC", &C::VerifySbENC, {"text", "encodedSignature"})
      .doc(
          "Whether the detached signature in `EncodingMode` verifies over the builder's text in "
          "`Charset`." QUORVAN_STORED_RULE("no signature, or one that does not decode or parse"))
      .status("VerifyBdENC", &C::VerifyBdENC, {"data", "encodedSignature"})
      .doc(
          "Whether the detached signature in `EncodingMode` verifies over the bytes in "
          "`data`." QUORVAN_STORED_RULE("no signature, or one that does not decode or parse"))
      .test("VerifyDetachedSignature", &C::VerifyDetachedSignature, {"inFile", "sigFile"})
      .doc(
          "Whether the detached signature in the file `sigFile` verifies over the file "
          "`inFile`." QUORVAN_ANSWER_RULE("a file that cannot be read, a signature that does not parse"))
      .test("VerifyP7S", &C::VerifyP7S, {"inFile", "p7sFile"})
      .doc("The same for a .p7s file, which may also be base64 or PEM." QUORVAN_ANSWER_RULE(
          "a file that cannot be read, a signature that does not parse"))
      .test("VerifyP7M", &C::VerifyP7M, {"p7mPath", "destPath"})
      .doc(
          "Whether the signed message in the file `p7mPath` verifies; writes its content to `destPath` when "
          "it does, or always with \"CMS_ALWAYS_EXTRACT\" in `UncommonOptions`." QUORVAN_ANSWER_RULE(
              "a file that cannot be read or written, a message that does not parse"))
      .bytes("OpaqueVerifyBytes", &C::OpaqueVerifyBytes, {"signedData"})
      .doc(
          "The content of the CMS signed message `signedData` (DER or base64) once it verifies; an empty "
          "Buffer "
          "when it does not, unless `UncommonOptions` has \"CMS_ALWAYS_EXTRACT\".")
      .bytes("OpaqueVerifyBytesENC", &C::OpaqueVerifyBytesENC, {"encodedSignedData"})
      .doc("The same with the message in `EncodingMode`, or PEM.")
      .text("OpaqueVerifyString", &C::OpaqueVerifyString, {"signedData"})
      .doc(
          "The content of the signed message read in `Charset`, NULs included, once it verifies; null when "
          "it does not, or is not all text in `Charset`.")
      .text("OpaqueVerifyStringENC", &C::OpaqueVerifyStringENC, {"encodedSignedData"})
      .doc("The same with the message in `EncodingMode`, or PEM.")
      .status("OpaqueVerifyBd", &C::OpaqueVerifyBd, {"signedData"})
      .doc(
          "Replaces the signed message in `signedData` with its content when it verifies; false and no "
          "change when not. The result is the answer, and `LastMethodSuccess` is the result.")
      .property("NumSignerCerts", &C::get_NumSignerCerts)
      .doc("The number of signers of the last signature verified.")
      .object("GetSignerCert", &C::GetSignerCert, {"index"})
      .doc(
          "The certificate of signer `index`, from 0, of the last signature verified; null when there is "
          "none.")
      .object("GetLastCert", &C::GetLastCert)
      .doc("The certificate of the first signer of the last signature verified; null when there is none.")
      .object("GetSignerCertChain", &C::GetSignerCertChain, {"index"})
      .doc(
          "The chain of signer `index`, as far up as its issuers are known; null when there is no such "
          "signer.")
      .test("HasSignatureSigningTime", &C::HasSignatureSigningTime, {"index"})
      .doc("Whether signer `index` of the last signature verified signed a signing time.")
      .text("GetSignatureSigningTimeStr", &C::GetSignatureSigningTimeStr, {"index"})
      .doc("That signing time in RFC 822 form; null when there is none.")
      .status("GetSignedAttributes", &C::GetSignedAttributes, {"signerIndex", "cmsData", "json"})
      .doc(
          "Appends to `json` a JSON list of the signed attributes of signer `signerIndex` in the CMS message "
          "`cmsData`; false when the message does not parse or has no such signer.")
      .object("LastJsonData", &C::LastJsonData)
      .doc(
          "Details of the last call as JSON: after verifying, the certificates, signers, attributes and time "
          "stamps under `pkcs7.verify`.")
      .topic("Compression")
      .bytes("CompressBytes", &C::CompressBytes, {"data"})
      .doc(
          "`data` compressed with bzip2 in the library's own container, which records the size; an empty "
          "Buffer on failure.")
      .text("CompressBytesENC", &C::CompressBytesENC, {"data"})
      .doc("`CompressBytes` in `EncodingMode`.")
      .bytes("CompressString", &C::CompressString, {content("text")})
      .doc("`text` in `Charset`, compressed as `CompressBytes` does.")
      .text("CompressStringENC", &C::CompressStringENC, {content("text")})
      .doc("`CompressString` in `EncodingMode`.")
      .bytes("InflateBytes", &C::InflateBytes, {"data"})
      .doc("The bytes that `CompressBytes` compressed; an empty Buffer when `data` is not such a container.")
      .bytes("InflateBytesENC", &C::InflateBytesENC, {"encodedData"})
      .doc("The same from `EncodingMode`.")
      .text("InflateString", &C::InflateString, {"data"})
      .doc(
          "The text that `CompressString` compressed, read in `Charset`, NULs included; null on failure, and "
          "when the bytes are not all text in the charset.")
      .text("InflateStringENC", &C::InflateStringENC, {"encodedData"})
      .doc("The same from `EncodingMode`.");
}

}  // namespace quorvan::js
