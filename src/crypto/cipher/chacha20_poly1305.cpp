// The AEAD construction of RFC 8439, section 2.8.
#include "crypto/cipher/aead.h"
#include "crypto/cipher/chacha20.h"
#include "crypto/cipher/poly1305.h"

namespace quorvan {
namespace {

class ChaCha20Poly1305 final : public Aead {
public:
  explicit ChaCha20Poly1305(ByteView key) : m_cipher{key} {}

  void start(ByteView nonce, ByteView additionalData) override {
    // Encrypting zeros gives the bare key stream of block 0, which becomes the Poly1305 key.
    // process counts that block as used, so the text begins at block 1.
    uint8_t oneTimeKey[_qvPoly1305::keySize]{};
    m_cipher.start(nonce, 0);
    m_cipher.process(oneTimeKey, oneTimeKey);
    m_authenticator.poly1305Init(oneTimeKey);
    secureWipe(oneTimeKey);

    m_authenticator.poly1305Update(additionalData);
    // The padding keeps the additional data and the ciphertext in separate blocks; their true
    // sizes are authenticated in finish.
    m_authenticator.padToBlock();
    m_additionalSize = additionalData.size();
    m_textSize = 0;
  }

  Tag finish() override {
    uint8_t sizes[16];
    storeLe64(sizes, m_additionalSize);
    storeLe64(sizes + 8, m_textSize);
    // Must come before the sizes, so that they form a block of their own.
    m_authenticator.padToBlock();
    m_authenticator.poly1305Update(sizes);
    return m_authenticator.poly1305Final();
  }

private:
  void applyKeyStream(ByteView in, uint8_t* out) override { m_cipher.process(in, out); }

  void authenticate(ByteView cipherText) override {
    m_authenticator.poly1305Update(cipherText);
    // Summed over the segments, without padding, because finish needs the total.
    m_textSize += cipherText.size();
  }

  _qvCryptChaCha m_cipher;
  _qvPoly1305 m_authenticator;
  uint64_t m_additionalSize = 0;
  uint64_t m_textSize = 0;
};

}  // namespace

std::unique_ptr<Aead> Aead::chaCha20Poly1305(ByteView key) {
  return std::make_unique<ChaCha20Poly1305>(key);
}

}  // namespace quorvan
