// Keys and hashes from passwords, and key wrap.
#include "core/ascii.h"
#include "crypto/cipher/bcrypt.h"
#include "crypto/cipher/easy_aes.h"
#include "crypto/cipher/pkcs5.h"
#include "pki/crypt2/cls_crypt2.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

// For PBKDF1 and PBKDF2, whose charset argument may also be "hex" or "base64".
ClsCrypt2::Bytes passwordInCharset(std::string_view password, std::string_view charset, LogBase& log) {
  // Trimmed before the comparison, so " Hex " is still recognised as an encoding and not taken for
  // the name of a charset.
  charset = trimmed(charset);
  if (!equalsIgnoreCase(charset, "hex") && !equalsIgnoreCase(charset, "base64"))
    return ClsBase::stringToCharsetBytes(charset, password, log);

  // Hex and base64 let a caller pass bytes that are not text: "00ff" in hex gives the two bytes 0
  // and 255. The buffer is secure because it holds the password.
  DataBuffer bytes = DataBuffer::secure();
  if (!_clsEncode{charset}.decode(password, bytes, log)) return std::nullopt;
  return bytes;
}

bool checkKeyBits(int bits, LogBase& log) {
  // Zero passes. The callers divide the length by 8, so bits beyond a whole byte are dropped: 129
  // bits ask for 16 bytes.
  if (bits < 0) return log.fail("The key length is negative.", "outputKeyBitLen", bits);
  return true;
}

// MySQL's AES_ENCRYPT folds its key text into 16 bytes.
_qvSymSettings mySqlSettings(const XString& password) {
  // ECB uses no IV, so the mode and the key are all that is set. The key starts as zeros, which
  // the folding below needs, since it combines each byte with what is already there.
  _qvSymSettings settings{CipherMode::Ecb, std::array<uint8_t, 16>{}};
  const std::string text = password.getAnsi();
  // Byte 16 of the text is combined by XOR with byte 0 of the key, byte 17 with byte 1, and so on.
  // A text of three bytes leaves the other 13 at zero.
  for (size_t i = 0; i < text.size(); ++i)
    settings.key[i % settings.key.size()] ^= static_cast<uint8_t>(text[i]);
  return settings;
}

}  // namespace

ClsCrypt2::Text ClsCrypt2::Pbkdf1(const XString& password, const XString& charset, const XString& hashAlg,
                                  const XString& salt, int iterationCount, int outputKeyBitLen,
                                  const XString& encoding) {
  MethodFrame call{*this, "Pbkdf1"};
  const Bytes secret = passwordInCharset(password, charset, call.log());
  // One encoding serves both ends: it reads the salt here and writes the derived key at the end,
  // so a salt in hex means a result in hex.
  const Bytes saltBytes = decodeAs(encoding, salt, call.log());
  // Both conversions have run by now, so the log can show trouble with the password and with the
  // salt in one call.
  if (!secret || !saltBytes || !checkKeyBits(outputKeyBitLen, call.log())) return call.fail();
  const std::optional<HashId> hash = _qvHash::hashIdNamed(hashAlg, call.log());
  if (!hash) return call.fail();

  const Bytes key =
      Pkcs5::Pbkdf1(secret->text(), {*hash, *saltBytes, iterationCount}, outputKeyBitLen / 8, call.log());
  if (key && call.log().isVerbose()) call.log().logDataLong("numDerivedBytes", std::ssize(*key));
  return call.finish(encodeAs(encoding, key));
}

ClsCrypt2::Text ClsCrypt2::Pbkdf2(const XString& password, const XString& charset, const XString& hashAlg,
                                  const XString& salt, int iterationCount, int outputKeyBitLen,
                                  const XString& encoding) {
  MethodFrame call{*this, "Pbkdf2"};
  LogBase& log = call.log();
  const Bytes secret = passwordInCharset(password, charset, log);
  const Bytes saltBytes = decodeAs(encoding, salt, log);
  if (!secret || !saltBytes || !checkKeyBits(outputKeyBitLen, log)) return call.fail();

  // Every argument but the password is logged. This comes after the checks, because the salt size
  // further down needs decoded bytes.
  log.logData("charset", charset);
  log.logData("hashAlg", hashAlg);
  log.logData("salt", salt);
  log.logDataLong("iterationCount", iterationCount);
  log.logDataLong("outputKeyBitLen", outputKeyBitLen);
  log.logData("encoding", encoding);
  log.logDataLong("numBytesSalt", std::ssize(*saltBytes));

  const std::optional<HashId> hash = _qvHash::hashIdNamed(hashAlg, log);
  if (!hash) return call.fail();
  const Bytes key = Pkcs5::Pbkdf2(*secret, {*hash, *saltBytes, iterationCount}, outputKeyBitLen / 8, log);
  if (!key) return call.fail("Pbkdf2 failed.");
  log.logDataLong("pbkdf2ResultLen", std::ssize(*key));
  return call.finish(encodeAs(encoding, key));
}

// Derives the key as GenerateSecretKey does, but keeps it, along with the password. The key is cut
// to the current key length, so that length should be set before this call; SetEncodedKey works
// the other way round and takes the length from the key.
Attempt ClsCrypt2::SetSecretKeyViaPassword(const XString& password) {
  MethodFrame call{*this, "SetSecretKeyViaPassword"};
  Bytes key = generateSecretKey(password, call.log());
  if (!key) return {.succeeded = call.fail()};
  m_settings.key = std::move(*key);
  // emplace puts a new object in place of any earlier password. The key has already been replaced
  // at this point, so a failure here reports false with the new key in use.
  return {.succeeded = call.finish(m_keyPassword.emplace().setSecString(password, call.log()))};
}

ClsCrypt2::Bytes ClsCrypt2::GenerateSecretKey(const XString& password) {
  MethodFrame call{*this, "GenerateSecretKey"};
  return call.finish(generateSecretKey(password, call.log()));
}

ClsCrypt2::Text ClsCrypt2::GenEncodedSecretKey(const XString& password, const XString& encoding) {
  MethodFrame call{*this, "GenEncodedSecretKey"};
  call.log().logData("encoding", encoding);
  // Tested before the derivation, so a refused encoding costs no work. Case and surrounding spaces
  // do not matter.
  if (const std::string_view name = trimmed(encoding);
      equalsIgnoreCase(name, "ansi") || equalsIgnoreCase(name, "ascii")) {
    call.log().logError("Cannot use ansi/ascii for encoding binary bytes.");
    call.log().logInfo(
        "Choose a different encoding, such as base64 or hex, that is capable of encoding all byte values as "
        "printable chars.");
    return call.fail();
  }
  return call.finish(encodeAs(encoding, generateSecretKey(password, call.log())));
}

ClsCrypt2::Text ClsCrypt2::MySqlAesEncrypt(const XString& text, const XString& password) {
  MethodFrame call{*this, "MySqlAesEncrypt"};
  const Bytes plain = fromText(text, call.log());
  if (!plain) return call.fail();

  _qvSymSettings settings = mySqlSettings(password);
  // The result is hex whatever encoding the object is set to, which is the form MySqlAesDecrypt
  // reads.
  return call.finish(encodeAs("hex", _qvCrypt::encryptAll(CipherId::Aes, settings, *plain, call.log())));
}

ClsCrypt2::Text ClsCrypt2::MySqlAesDecrypt(const XString& hexData, const XString& password) {
  MethodFrame call{*this, "MySqlAesDecrypt"};
  DataBuffer encrypted;
  if (!ContentCoding::decodeHex(hexData, encrypted, call.log())) {
    call.log().logError("Hex input invalid.");
    call.log().logData("hexInput", hexData);
    return call.fail();
  }
  return call.finish(toText(
      _qvCrypt::decryptAll(CipherId::Aes, mySqlSettings(password), encrypted, call.log()), call.log()));
}

ClsCrypt2::Text ClsCrypt2::AesKeyWrap(const XString& kek, const XString& keyData, const XString& encoding) {
  MethodFrame call{*this, "AesKeyWrap"};
  const Bytes key = decodeAs(encoding, kek, call.log());
  const Bytes data = decodeAs(encoding, keyData, call.log());
  // The wrapping key, the data and the result share one encoding, so the first two must both
  // decode with it.
  if (!key || !data) return call.fail();
  return call.finish(encodeAs(encoding, _qvCrypt::aesKeyWrap(*key, *data, call.log())));
}

ClsCrypt2::Text ClsCrypt2::AesKeyUnwrap(const XString& kek, const XString& wrappedKey,
                                        const XString& encoding) {
  MethodFrame call{*this, "AesKeyUnwrap"};
  const Bytes key = decodeAs(encoding, kek, call.log());
  const Bytes data = decodeAs(encoding, wrappedKey, call.log());
  if (!key || !data) return call.fail();
  return call.finish(encodeAs(encoding, _qvCrypt::aesKeyUnwrap(*key, *data, call.log())));
}

ClsCrypt2::Text ClsCrypt2::BCryptHash(const XString& password) {
  MethodFrame call{*this, "BCryptHash"};
  // The password's own start picks the version: one that begins with "$2b$" gets that version and
  // any other gets "$2a$". The prefix is not removed here; the whole text is passed on.
  const std::string_view version = password.view().starts_with("$2b$") ? "$2b$" : "$2a$";
  return call.finish(_qvBcrypt::bcryptHash(password, version, m_bcryptWorkFactor, call.log()));
}

bool ClsCrypt2::BCryptVerify(const XString& password, const XString& bcryptHash) {
  MethodFrame call{*this, "BCryptVerify"};
  // The stored hash goes in because it carries the salt and the cost. m_bcryptWorkFactor plays no
  // part, so a hash made with another work factor can still be verified.
  const auto computed = _qvBcrypt::hashPassword(password, bcryptHash, call.log());
  if (!computed) return call.fail();
  // A mismatch is a verdict and not a failure like the one above. The comparison takes the same
  // time wherever the two texts differ, so timing does not show how much of the hash matched.
  return call.storedVerdict(constantTimeEqual(asBytes(*computed), bcryptHash.bytes()));
}

// Works on the bytes of the password in m_charset, so a password with accented letters can give
// another key once the charset is changed. It only returns the key; storing it is left to
// SetSecretKeyViaPassword.
ClsCrypt2::Bytes ClsCrypt2::generateSecretKey(std::string_view password, LogBase& log) const {
  LogContextExitor context{log, "generateSecretKey"};
  // A password that the charset cannot carry would give the key of another password.
  const Bytes bytes = stringToCharsetBytes(m_charset, password, log);
  if (!bytes) return std::nullopt;
  DataBuffer key = PassPhrase::deriveKey(*bytes);
  log.logDataLong("numKeyMaterialBytes", std::ssize(key));
  log.logDataLong("desiredKeyLengthInBits", m_settings.keyLength);
  // Cuts the derived bytes to the key length: 128 bits keep the first 16. If more is asked for
  // than was derived, the key is all of the derived bytes and is not padded, and a negative length
  // gives an empty key.
  key.resize(std::clamp<int64_t>(m_settings.keyLength / 8, 0, std::ssize(key)));
  return key;
}

// Serves both directions and both schemes. m_cipher says which scheme applies, while the cipher
// itself comes from m_pbesAlgorithm. Decryption needs the same password, salt, iteration count and
// hash as encryption did, since the key is derived anew in each call.
ClsCrypt2::Bytes ClsCrypt2::transformWithPassword(CipherDirection direction, ByteView in,
                                                  LogBase& log) const {
  const bool encrypts = direction == CipherDirection::Encrypt;
  LogContextExitor context{
      log, std::string{encrypts ? "encrypt" : "decrypt"} + (m_cipher == CipherId::Pbes1 ? "Pbes1" : "Pbes2")};
  if (log.isVerbose()) log.logData("pbesAlgorithm", m_pbesAlgorithm);

  const Bytes password = fromText(m_pbesPassword, log);
  if (!password) return std::nullopt;

  // The hash goes by its name, under which "haval" is the whole SHA-1.
  if (!m_hash.id(log)) return std::nullopt;
  const Pkcs5::Derivation derivation{_qvHash::hashIdFromName(hashAlgIdToName(m_hash.knownId())), m_salt,
                                     m_iterationCount};
  // An unknown name falls back to AES, just as in ivSize, so the IV size and the cipher stay in
  // step. The two places must change together.
  const CipherId cipher = cipherAlgNameToId(m_pbesAlgorithm).value_or(CipherId::Aes);
  // PBES1 derives a key of eight bytes, for DES or RC2 alone; a triple-DES name has always meant DES there.
  if (m_cipher == CipherId::Pbes1) {
    // No IV and no key length are passed, because PBES1 derives its IV from the password together
    // with the key.
    return Pkcs5::pbes1(direction, password->text(), derivation,
                        cipher == CipherId::TripleDes ? CipherId::Des : cipher, in, log);
  }
  // Triple DES takes a whole key of its own where the key length would give single DES.
  const int keyBits =
      cipher == CipherId::TripleDes && m_settings.keyLength < 112 ? 192 : m_settings.keyLength;
  // With triple DES, a key length of 56 has become 192 by now, while 112 or 128 is passed on as it
  // is. Unlike PBES1, this scheme uses the IV from the settings, so decryption must be given the
  // same one.
  return Pkcs5::pbes2(direction, password->text(), derivation,
                      {cipher, keyBits, m_settings.iv, m_settings.rc2EffectiveKeyLength}, in, log);
}

}  // namespace quorvan
