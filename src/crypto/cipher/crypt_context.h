#pragma once

#include "crypto/cipher/crypt.h"

namespace quorvan {

// One message that arrives in pieces of any sizes. Whatever the pieces, the bytes and the tag are those of
// one call. Between calls it keeps an incomplete chunk unit, and in decryption also what may turn out to be
// padding or a tag.
class _qvCryptContext {
public:
  static std::optional<_qvCryptContext> start(CipherId id, CipherDirection direction,
                                              const _qvSymSettings& settings, LogBase& log);

  CipherDirection direction() const { return m_direction; }

  // Both append to `out`, and append nothing when they fail.
  [[nodiscard]] bool processChunk(ByteView in, DataBuffer& out, LogBase& log);

  // In the modes with a tag, encryption stores it in `tag`, and decryption finds the expected one there.
  [[nodiscard]] bool processFinalChunk(ByteView in, DataBuffer& tag, DataBuffer& out, LogBase& log);

private:
  _qvCryptContext(std::unique_ptr<_qvCrypt> cipher, CipherId id, CipherDirection direction,
                  const _qvSymSettings& settings);

  size_t bytesHeldBack() const;
  size_t padBlockSize() const;
  bool transform(ByteView in, DataBuffer& out, LogBase& log);
  bool transformAndSave(ByteView in, DataBuffer& out, LogBase& log);
  bool encryptFinalChunk(DataBuffer& tag, DataBuffer& out, LogBase& log);
  bool decryptFinalChunk(ByteView tag, DataBuffer& out, LogBase& log);

  std::unique_ptr<_qvCrypt> m_cipher;
  CipherDirection m_direction;
  bool m_isOldBlowfish;
  bool m_isGcm;
  bool m_tagFollowsText;
  Padding m_padding;
  uint64_t m_inputSize = 0;
  DataBuffer m_saved = DataBuffer::secure();
};

}  // namespace quorvan
