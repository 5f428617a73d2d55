// Galois/Counter Mode, NIST SP 800-38D.
#include "crypto/cipher/aead.h"
#include "crypto/cipher/aes.h"
#include "crypto/cipher/ghash.h"

namespace quorvan {
namespace {

// Such a nonce leaves four bytes of the block for the counter and is used as it stands; a nonce of
// any other length is hashed into a counter block.
constexpr size_t directNonceSize = 12;

CipherBlock hashKeyOf(const BlockCipher& cipher) {
  CipherBlock key{};
  cipher.ecbEncrypt(key.data(), key.data(), 1);
  return key;
}

class Gcm final : public Aead {
public:
  explicit Gcm(std::unique_ptr<BlockCipher> cipher)
      : m_cipher{std::move(cipher)}, m_hash{hashKeyOf(*m_cipher)} {}

  void start(ByteView nonce, ByteView additionalData) override {
    m_hash.restart();
    // Comes before the additional data, because a nonce of another length runs through m_hash,
    // whose finish() leaves the sum at zero again.
    m_counter = firstCounter(nonce);
    m_tagMask = {};
    // XOR over zeros yields the bare key stream of the first counter, which is kept to mask the
    // tag.
    m_cipher->ctrXor(m_counter, m_tagMask.data(), m_tagMask.data(), 1);

    m_hash.update(additionalData);
    m_additionalSize = additionalData.size();
    m_textSize = 0;
  }

  Tag finish() override {
    Tag tag = m_hash.finish(m_additionalSize, m_textSize);
    xorBytes(tag.data(), m_tagMask.data(), tag.data(), tagSize);
    return tag;
  }

private:
  CipherBlock firstCounter(ByteView nonce) {
    if (nonce.size() != directNonceSize) {
      m_hash.update(nonce);
      return m_hash.finish(0, nonce.size());
    }

    CipherBlock counter = zeroExtended<16>(nonce);
    counter.back() = 1;
    return counter;
  }

  // Takes the whole blocks first, then the rest through a zero-filled copy: 20 bytes are one block
  // and 4 bytes. The unused key stream of that last block is dropped, so only the final piece of a
  // message may have a partial block.
  void applyKeyStream(ByteView in, uint8_t* out) override {
    const size_t rest = in.size() % 16;
    m_cipher->ctrXor(m_counter, in.data(), out, in.size() / 16);
    if (rest == 0) return;

    CipherBlock last = zeroExtended<16>(in.last(rest));
    m_cipher->ctrXor(m_counter, last.data(), last.data(), 1);
    copyBytes({last.data(), rest}, out + in.size() - rest);
  }

  void authenticate(ByteView cipherText) override {
    m_hash.update(cipherText);
    // Counts the real bytes, since the hash fills a partial block with zeros.
    m_textSize += cipherText.size();
  }

  // Must stay declared before m_hash, whose initializer encrypts with it.
  std::unique_ptr<BlockCipher> m_cipher;
  Ghash m_hash;
  CipherBlock m_counter{};
  CipherBlock m_tagMask{};
  uint64_t m_additionalSize = 0;
  uint64_t m_textSize = 0;
};

}  // namespace

std::unique_ptr<Aead> Aead::gcm(std::unique_ptr<BlockCipher> cipher) {
  return std::make_unique<Gcm>(std::move(cipher));
}

std::unique_ptr<Aead> Aead::aesGcm(ByteView key) {
  return gcm(std::make_unique<_qvCryptAes2>(key));
}

}  // namespace quorvan
