// The encrypted content of XML elements.

#include "core/log_base.h"
#include "crypto/cipher/crypt.h"
#include "crypto/hash/hash.h"
#include "docmodel/xml/xml_content_filters.h"

namespace quorvan {

namespace {

constexpr size_t blockSize = 16;

// The MD5 digest has 16 bytes, so the constructor sets a key length of 128 bits. The empty IV is
// filled with zeros.
_qvSymSettings settingsFor(std::string_view password, Padding padding) {
  return {CipherMode::Cbc, md5(asBytes(password)), {}, padding};
}

}  // namespace

std::optional<DataBuffer> encryptXmlContent(ByteView plain, std::string_view password, LogBase& log) {
  _qvSymSettings settings = settingsFor(password, Padding::Pkcs7);
  return _qvCrypt::encryptAll(CipherId::Aes, settings, plain, log);
}

std::optional<DataBuffer> decryptXmlContent(ByteView encrypted, std::string_view password, LogBase& log) {
  if (encrypted.size() % blockSize != 0)
    return log.fail("The encrypted content is not a whole number of blocks.");

  // Padding stays on here so that the check below can report a bad one in its own words. If
  // decryption itself fails, plain is empty, the check is skipped and the empty result is passed
  // on.
  auto plain = _qvCrypt::decryptAll(CipherId::Aes, settingsFor(password, Padding::None), encrypted, log);
  if (plain && !removePadding(*plain, Padding::Pkcs7, blockSize)) {
    return log.fail("Failed to decrypt data: the password is wrong or the content is damaged.");
  }
  return plain;
}

}  // namespace quorvan
