/*
 * Encrypts data and strings with AES in CBC mode under a 256-bit key. The string methods turn the
 * pass phrase into a key with deriveKey, call the data methods and carry the encrypted bytes as
 * Base64.
 */
#include "crypto/cipher/easy_aes.h"

#include "crypto/cipher/crypt.h"
#include "crypto/cipher/pkcs5.h"
#include "crypto/hash/hash.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

_qvSymSettings settingsFor(ByteView key) {
  _qvSymSettings settings{CipherMode::Cbc, key};
  settings.keyLength = 256;
  return settings;
}

}  // namespace

DataBuffer PassPhrase::deriveKey(ByteView passPhrase) {
  std::string base64 = ContentCoding::encodeBase64(passPhrase);
  DataBuffer key = DataBuffer::secure();
  // Two MD5 digests of 16 bytes make the 32 that a 256-bit key needs. Stored data depends on this
  // derivation.
  key.append(md5(passPhrase));
  key.append(md5(asBytes(base64)));
  // The Base64 text reveals the pass phrase, and a std::string does not wipe itself.
  secureWipe(base64.data(), base64.size());
  return key;
}

std::optional<DataBuffer> EasyAes::encryptData(ByteView key, ByteView plain, LogBase& log) {
  // Without this, CBC padding would turn empty input into a block.
  if (plain.empty()) return DataBuffer{};
  _qvSymSettings settings = settingsFor(key);
  return _qvCrypt::encryptAll(CipherId::Aes, settings, plain, log);
}

std::optional<DataBuffer> EasyAes::decryptData(ByteView key, ByteView encrypted, LogBase& log) {
  // A temporary will do here, while encryptAll needs a named object because it may write the tag
  // into it.
  return _qvCrypt::decryptAll(CipherId::Aes, settingsFor(key), encrypted, log);
}

std::optional<std::string> EasyAes::encryptStringToBase64(std::string_view passPhrase, std::string_view text,
                                                          LogBase& log) {
  const auto encrypted = encryptData(PassPhrase::deriveKey(passwordBytes(passPhrase)), asBytes(text), log);
  if (!encrypted) return std::nullopt;
  return ContentCoding::encodeBase64(*encrypted);
}

std::optional<DataBuffer> EasyAes::decryptStringFromBase64(std::string_view passPhrase,
                                                           std::string_view base64, LogBase& log) {
  return decryptData(PassPhrase::deriveKey(passwordBytes(passPhrase)), ContentCoding::decodeBase64(base64),
                     log);
}

}  // namespace quorvan
