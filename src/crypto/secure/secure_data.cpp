/*
 * Encrypts a secret under a key that is drawn on the first store and kept for later ones, and
 * decrypts it on request.
 */
#include "crypto/secure/secure_data.h"

#include "core/log_base.h"
#include "crypto/cipher/easy_aes.h"
#include "crypto/random/quorvan_rand.h"

namespace quorvan {

bool qvSecureData::setSecData(ByteView secret, LogBase& log) {
  constexpr size_t keySize = 32;
  // A failed draw leaves m_key empty, so the next call tries again.
  if (m_key.empty() && !QuorvanRand::appendRandomBytesNoLog(keySize, m_key))
    return log.fail("Failed to generate 32 random bytes.");

  auto ciphertext = EasyAes::encryptData(m_key, secret, log);
  if (!ciphertext) return false;
  // Replaced only after encryption has succeeded, so the old ciphertext still matches the key.
  m_ciphertext = std::move(*ciphertext);
  return true;
}

std::optional<DataBuffer> qvSecureData::getSecData(LogBase& log) const {
  // Nothing stored counts as an empty secret, which lets a first append start from here.
  if (isEmpty()) return DataBuffer::secure();

  auto secret = EasyAes::decryptData(m_key, m_ciphertext, log);
  if (secret) secret->setSecure();
  return secret;
}

std::optional<XString> qvSecureString::getSecStringX(LogBase& log) const {
  const auto secret = getSecData(log);
  if (!secret) return std::nullopt;

  XString text = XString::secure();
  text.appendVerbatim(secret->text());
  return text;
}

}  // namespace quorvan
