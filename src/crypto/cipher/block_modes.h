#pragma once

#include "crypto/cipher/block_cipher.h"
#include "crypto/cipher/crypt.h"

namespace quorvan {

// ECB, CBC, CFB, OFB and CTR (NIST SP 800-38A) over any block cipher. The last three may stop at any byte.
class BlockModeCrypt final : public _qvCrypt {
public:
  BlockModeCrypt(std::unique_ptr<BlockCipher> cipher, CipherMode mode, CipherDirection direction,
                 ByteView iv);

  bool processSegment(ByteView in, uint8_t* out, LogBase& log) override;
  void loadIv(ByteView iv) override;

private:
  bool failForPartialBlock(size_t size, LogBase& log) const;
  void processBlocks(const uint8_t* in, uint8_t* out, size_t count);
  void ctrProcess(const uint8_t* in, uint8_t* out, size_t count);
  void nextKeyStreamBlock();
  size_t processWithinBlock(ByteView in, uint8_t* out);

  std::unique_ptr<BlockCipher> m_cipher;
  CipherMode m_mode;
  bool m_encrypts;
  CipherBlock m_chain;  // The feedback, or the counter.
  CipherBlock m_keyStream{};
  size_t m_position = 0;  // In the key stream; 0 when a new block is due.
};

}  // namespace quorvan
