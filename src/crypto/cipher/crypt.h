#pragma once

#include <memory>
#include <optional>

#include "crypto/cipher/sym_settings.h"

namespace quorvan {

class _qvDataSource;
class _qvIoParams;
class _qvOutput;
class Aead;
class LogBase;

// A keyed cipher running in one mode and one direction. Its static members take whole messages, with padding
// and tags; _qvCryptContext takes messages in pieces; and record layers call processSegment, or use Aead
// directly.
class _qvCrypt {
public:
  virtual ~_qvCrypt() = default;

  // Null for an id that is no cipher, and, with a log line, for an unusable key, IV or mode.
  static std::unique_ptr<_qvCrypt> createNewCrypt(CipherId id, CipherDirection direction,
                                                  const _qvSymSettings& settings, LogBase& log);

  // Continues the stream without padding and without allocating; `out` may be the input. ECB and CBC fail for
  // anything but whole blocks. For GCM and ChaCha20, only the last segment may end inside a chunk unit.
  [[nodiscard]] virtual bool processSegment(ByteView in, uint8_t* out, LogBase& log) = 0;

  // Restarts a block mode from another IV, for records that carry their own.
  virtual void loadIv(ByteView /*iv*/) {}

  // The message's authenticator in the modes that have one.
  virtual Aead* aead() { return nullptr; }

  // The block size; 64 for ChaCha20, and 1 for ARC4 and no cipher.
  size_t chunkUnit() const { return m_chunkUnit; }

  // Whole messages. Malformed padding is left in place and is no error; a wrong tag is one, and gives no
  // bytes.
  static std::optional<DataBuffer> encryptAll(CipherId id, _qvSymSettings& settings, ByteView in,
                                              LogBase& log);
  static std::optional<DataBuffer> decryptAll(CipherId id, const _qvSymSettings& settings, ByteView in,
                                              LogBase& log);

  // The next `size` bytes of a source, or all that is left, as one message. After a failure the caller
  // discards the output.
  [[nodiscard]] static bool encryptSourceToOutput(CipherId id, _qvSymSettings& settings,
                                                  _qvDataSource& source, std::optional<uint64_t> size,
                                                  _qvOutput& output, _qvIoParams& io, LogBase& log);
  [[nodiscard]] static bool decryptSourceToOutput(CipherId id, const _qvSymSettings& settings,
                                                  _qvDataSource& source, std::optional<uint64_t> size,
                                                  _qvOutput& output, _qvIoParams& io, LogBase& log);

  struct Sealed {
    DataBuffer cipherText;
    DataBuffer tag;
  };
  static std::optional<Sealed> aesGcmEncrypt(ByteView key, ByteView iv, ByteView additionalData,
                                             ByteView plain, LogBase& log);
  static std::optional<DataBuffer> aesGcmDecrypt(ByteView key, ByteView iv, ByteView additionalData,
                                                 ByteView cipherText, ByteView tag, LogBase& log);

  // RFC 3394.
  static std::optional<DataBuffer> aesKeyWrap(ByteView kek, ByteView keyData, LogBase& log);
  static std::optional<DataBuffer> aesKeyUnwrap(ByteView kek, ByteView wrapped, LogBase& log);

protected:
  explicit _qvCrypt(size_t chunkUnit) : m_chunkUnit{chunkUnit} {}

private:
  size_t m_chunkUnit;
};

}  // namespace quorvan
