// Whole messages in memory.
#include "core/log_base.h"
#include "crypto/cipher/crypt_context.h"

namespace quorvan {
namespace {

// The whole message goes in as the final chunk, so there is no processChunk call before it. `tag`
// is written when encrypting and read when decrypting.
std::optional<DataBuffer> processAll(CipherId id, CipherDirection direction, const _qvSymSettings& settings,
                                     DataBuffer& tag, ByteView in, LogBase& log) {
  DataBuffer out;
  // Set before anything is written, since in decryption the buffer will hold plaintext.
  out.setSecure(direction == CipherDirection::Decrypt);
  auto context = _qvCryptContext::start(id, direction, settings, log);
  if (!context || !context->processFinalChunk(in, tag, out, log)) return std::nullopt;
  return out;
}

}  // namespace

// The settings are not const because a mode with a tag leaves it in settings.tag, where
// aesGcmEncrypt picks it up.
std::optional<DataBuffer> _qvCrypt::encryptAll(CipherId id, _qvSymSettings& settings, ByteView in,
                                               LogBase& log) {
  return processAll(id, CipherDirection::Encrypt, settings, settings.tag, in, log);
}

std::optional<DataBuffer> _qvCrypt::decryptAll(CipherId id, const _qvSymSettings& settings, ByteView in,
                                               LogBase& log) {
  // processFinalChunk takes the tag by non-const reference, so the const settings give it a copy.
  DataBuffer expectedTag = settings.tag;
  return processAll(id, CipherDirection::Decrypt, settings, expectedTag, in, log);
}

std::optional<_qvCrypt::Sealed> _qvCrypt::aesGcmEncrypt(ByteView key, ByteView iv, ByteView additionalData,
                                                        ByteView plain, LogBase& log) {
  _qvSymSettings settings{CipherMode::Gcm, key, iv};
  settings.additionalData.borrowData(additionalData);

  auto cipherText = encryptAll(CipherId::Aes, settings, plain, log);
  if (!cipherText) return log.fail("AES GCM encryption failed.");
  return Sealed{std::move(*cipherText), std::move(settings.tag)};
}

std::optional<DataBuffer> _qvCrypt::aesGcmDecrypt(ByteView key, ByteView iv, ByteView additionalData,
                                                  ByteView cipherText, ByteView tag, LogBase& log) {
  LogContextExitor context{log, "aesGcmDecrypt"};
  // For GCM the context does not look for a tag at the end of the cipher text, so the caller has
  // to pass it separately.
  if (tag.empty()) return log.fail("Expected auth tag is empty.");

  _qvSymSettings settings{CipherMode::Gcm, key, iv};
  settings.additionalData.borrowData(additionalData);
  settings.tag.borrowData(tag);

  // A failed setup and a tag that does not match both end here as an empty optional.
  auto plain = decryptAll(CipherId::Aes, settings, cipherText, log);
  if (!plain) log.logError("AES GCM decrypt finalize failed.");
  return plain;
}

}  // namespace quorvan
