/*
 * Splits a message that arrives in pieces into calls that the cipher can take. Each piece goes
 * through transformAndSave, which runs the whole chunk units through the cipher and keeps the rest
 * in m_saved. The final call does the same, then hands what is left to encryptFinalChunk or
 * decryptFinalChunk, where padding and tag are dealt with. m_saved, m_inputSize and the cipher's
 * own state carry over between calls, so pieces must come in message order, with processFinalChunk
 * last.
 */
#include "crypto/cipher/crypt_context.h"

#include <algorithm>

#include "core/log_base.h"
#include "crypto/cipher/aead.h"

namespace quorvan {
namespace {

// The most that the end of a message adds: a block of padding, or a tag.
constexpr size_t maxTrailerSize = 16;

// createBlockMode runs OldBlowfish in ECB whatever mode the settings name, so its mode is not
// asked here.
bool needsPadding(CipherId id, CipherMode mode) {
  return id == CipherId::OldBlowfish ||
         (cipherBlockSize(id) > 1 && (mode == CipherMode::Cbc || mode == CipherMode::Ecb));
}

// Takes back what a failed call appended, so that no unauthenticated plaintext is left.
bool discardFrom(DataBuffer& out, size_t size) {
  // Zeroing must come before the resize, which puts these bytes outside the buffer's range.
  std::fill(out.begin() + size, out.end(), 0);
  out.resize(size);
  return false;
}

}  // namespace

std::optional<_qvCryptContext> _qvCryptContext::start(CipherId id, CipherDirection direction,
                                                      const _qvSymSettings& settings, LogBase& log) {
  auto cipher = _qvCrypt::createNewCrypt(id, direction, settings, log);
  if (!cipher) return std::nullopt;
  return _qvCryptContext{std::move(cipher), id, direction, settings};
}

// Members are initialised in the order the class declares them. m_tagFollowsText reads m_cipher
// and m_isGcm, so both must stay declared before it; the parameter `cipher` is already empty by
// then.
_qvCryptContext::_qvCryptContext(std::unique_ptr<_qvCrypt> cipher, CipherId id, CipherDirection direction,
                                 const _qvSymSettings& settings)
    : m_cipher{std::move(cipher)},
      m_direction{direction},
      m_isOldBlowfish{id == CipherId::OldBlowfish},
      m_isGcm{settings.mode == CipherMode::Gcm},
      m_tagFollowsText{settings.appendsAeadTag && m_cipher->aead() && !m_isGcm},
      m_padding{needsPadding(id, settings.mode) ? settings.padding : Padding::None} {}

bool _qvCryptContext::processChunk(ByteView in, DataBuffer& out, LogBase& log) {
  const size_t sizeBefore = out.size();
  return transformAndSave(in, out, log) || discardFrom(out, sizeBefore);
}

bool _qvCryptContext::processFinalChunk(ByteView in, DataBuffer& tag, DataBuffer& out, LogBase& log) {
  const size_t sizeBefore = out.size();
  out.ensureBuffer(sizeBefore + m_saved.size() + in.size() + maxTrailerSize);

  const bool encrypts = m_direction == CipherDirection::Encrypt;
  const bool ok = transformAndSave(in, out, log) &&
                  (encrypts ? encryptFinalChunk(tag, out, log) : decryptFinalChunk(tag, out, log));
  m_saved.clear();
  return ok || discardFrom(out, sizeBefore);
}

// Only decryption holds bytes back, because the end of the text so far may prove to be the tag or
// the padding, which must not reach the caller as plaintext.
size_t _qvCryptContext::bytesHeldBack() const {
  if (m_direction == CipherDirection::Encrypt) return 0;
  if (m_tagFollowsText) return Aead::tagSize;
  if (!isRemovable(m_padding)) return 0;
  return m_isOldBlowfish ? maxTrailerSize : m_cipher->chunkUnit();
}

// Legacy Blowfish pads a message of whole blocks to a multiple of 16; stored data depends on it.
size_t _qvCryptContext::padBlockSize() const {
  const size_t blockSize = m_cipher->chunkUnit();
  return m_isOldBlowfish && isRemovable(m_padding) && m_inputSize % blockSize == 0 ? 16 : blockSize;
}

bool _qvCryptContext::transform(ByteView in, DataBuffer& out, LogBase& log) {
  // Either part that transformAndSave passes may be empty, and so may the final text; the cipher
  // is not called then.
  if (in.empty() || m_cipher->processSegment(in, out.extend(in.size()).data(), log)) return true;
  return log.fail(m_direction == CipherDirection::Encrypt ? "encrypt segment failed."
                                                          : "decryptSegment failed.");
}

bool _qvCryptContext::transformAndSave(ByteView in, DataBuffer& out, LogBase& log) {
  const size_t unit = m_cipher->chunkUnit();
  const size_t available = m_saved.size() + in.size();
  // Decrypting padded AES-CBC with 10 bytes saved and 30 arriving: 40 available less 16 held back
  // is 24, so 16 are ready and 24 stay. The min keeps the unsigned subtraction from wrapping when
  // less is available than is held back.
  const size_t ready = (available - std::min(available, bytesHeldBack())) / unit * unit;
  m_inputSize += in.size();

  // The saved bytes go first, topped up to whole units; the rest is read where it lies.
  const size_t fromSaved = std::min(ready, (m_saved.size() + unit - 1) / unit * unit);
  // In that example 6 input bytes join the 10 saved ones to fill a unit. If fewer bytes are ready
  // than are saved, nothing moves and the saved tail waits.
  if (fromSaved > m_saved.size()) {
    const size_t missing = fromSaved - m_saved.size();
    m_saved.append(in.first(missing));
    in = in.subspan(missing);
  }

  out.ensureBuffer(out.size() + ready);
  if (!transform(m_saved.view().first(fromSaved), out, log) ||
      !transform(in.first(ready - fromSaved), out, log))
    return false;

  m_saved.removeHead(fromSaved);
  m_saved.append(in.subspan(ready - fromSaved));
  return true;
}

bool _qvCryptContext::encryptFinalChunk(DataBuffer& tag, DataBuffer& out, LogBase& log) {
  if (!padForEncryption(m_saved, m_padding, paddingSize(m_padding, padBlockSize(), m_inputSize))) {
    return log.fail("There are no random bytes for the padding.");
  }
  if (!transform(m_saved, out, log)) return false;

  if (Aead* aead = m_cipher->aead()) {
    tag.clear();
    // The tag covers the whole message, so it is taken only after the last transform.
    tag.append(aead->finish());
    if (m_tagFollowsText) out.append(tag);
  }
  return true;
}

bool _qvCryptContext::decryptFinalChunk(ByteView tag, DataBuffer& out, LogBase& log) {
  ByteView text = m_saved;
  // Without an expected tag, the last bytes are taken as the tag. With one, they are cut off only
  // if they equal it; otherwise they count as cipher text.
  if (m_tagFollowsText && text.size() >= Aead::tagSize &&
      (tag.empty() || equalBytes(text.last(Aead::tagSize), tag))) {
    tag = text.last(Aead::tagSize);
    text = text.first(text.size() - Aead::tagSize);
  }

  if (!transform(text, out, log)) return false;
  out.shorten(verifyPadding(out.view().last(text.size()), m_padding, padBlockSize()));

  Aead* aead = m_cipher->aead();
  // A cipher without an Aead has nothing to check. By now the plaintext is in `out`, and the false
  // below makes processFinalChunk take it back.
  if (!aead || ((m_isGcm || tag.size() == Aead::tagSize) && aead->finishAndCheck(tag))) return true;

  log.logError(m_isGcm
                   ? "GCM decrypt authentication tag not equal to the expected value."
                   : "AEAD chacha20_poly1305 decrypt authentication tag not equal to the expected value.");
  log.logDataHex("expectedTag", tag);
  return false;
}

}  // namespace quorvan
