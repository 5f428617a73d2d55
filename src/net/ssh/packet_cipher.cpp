/*
 * Encrypts and decrypts SSH packets in place, either with a cipher and a separate HMAC or with
 * ChaCha20 and Poly1305. The factory chooses by the negotiated algorithms and fixes the layout by
 * which a caller pads and splits its packets. The cipher beside an HMAC carries its state from
 * call to call, so packets must pass through in sequence order, while ChaCha20 starts anew from
 * the sequence number.
 */
#include "net/ssh/packet_cipher.h"

#include "core/log_base.h"
#include "crypto/cipher/chacha20.h"
#include "crypto/cipher/crypt.h"
#include "crypto/cipher/poly1305.h"
#include "crypto/hash/hmac.h"

namespace quorvan {
namespace {

constexpr size_t lengthSize = 4;

// RFC 4253, section 6: the MAC covers the plain packet. There may be no cipher, and no MAC.
class EncryptAndMac final : public SshPacketCipher {
public:
  EncryptAndMac(const Layout& layout, std::unique_ptr<_qvCrypt> cipher, std::optional<Hmac> mac)
      : SshPacketCipher{layout}, m_cipher{std::move(cipher)}, m_mac{std::move(mac)} {}

  bool seal(uint32_t sequence, MutableBytes packet, uint8_t* tag, LogBase& log) override {
    // The MAC has to be taken first, because the transform overwrites the plain bytes that it
    // covers.
    if (m_mac) copyBytes(macOf(sequence, packet), tag);
    return transform(packet, log);
  }

  std::optional<uint32_t> openLength(uint32_t, MutableBytes head, LogBase& log) override {
    // Decrypts the head in place and moves the cipher on, so a second call for the same packet
    // would garble it.
    if (!transform(head, log)) return std::nullopt;
    return loadBe32(head.data());
  }

  bool open(uint32_t sequence, MutableBytes packet, ByteView tag, LogBase& log) override {
    // The head is plain since openLength, so decryption resumes after it. The MAC is compared last
    // because it needs the whole packet plain.
    return transform(packet.subspan(layout().headSize), log) &&
           (!m_mac || macOf(sequence, packet).matches(tag));
  }

private:
  bool transform(MutableBytes bytes, LogBase& log) {
    // A packet of a single block has nothing left after its head, hence the test for empty.
    return !m_cipher || bytes.empty() || m_cipher->processSegment(bytes, bytes.data(), log);
  }

  Digest macOf(uint32_t sequence, ByteView packet) {
    uint8_t number[sizeof sequence];
    storeBe32(number, sequence);

    // The sequence number is not sent, but the MAC covers it, so a packet that is repeated or out
    // of order does not match.
    Digest mac = m_mac->update(number).update(packet).finish();
    mac.truncate(layout().tagSize);
    return mac;
  }

  std::unique_ptr<_qvCrypt> m_cipher;
  std::optional<Hmac> m_mac;
};

// OpenSSH's construction: one key for the length, another for the rest, and the sequence number as the nonce.
class ChaChaPoly final : public SshPacketCipher {
public:
  explicit ChaChaPoly(ByteView key)
      : SshPacketCipher{{.tagSize = sizeof(_qvPoly1305::Tag), .unpaddedSize = lengthSize}},
        m_main{key.first(key.size() / 2)},
        m_header{key.last(key.size() / 2)} {}

  bool seal(uint32_t sequence, MutableBytes packet, uint8_t* tag, LogBase&) override {
    apply(m_header, sequence, 0, packet.first(lengthSize));
    // Content starts at block 1, since block 0 of this key stream yields the Poly1305 key. Both
    // parts must be encrypted before the tag is made, which covers the encrypted bytes.
    apply(m_main, sequence, 1, packet.subspan(lengthSize));
    copyBytes(tagOf(sequence, packet), tag);
    return true;
  }

  std::optional<uint32_t> openLength(uint32_t sequence, MutableBytes head, LogBase&) override {
    uint8_t length[lengthSize];
    // Works on a copy, because the tag still has to be checked over the encrypted length.
    copyBytes(head, length);
    apply(m_header, sequence, 0, length);
    return loadBe32(length);
  }

  bool open(uint32_t sequence, MutableBytes packet, ByteView tag, LogBase& log) override {
    if (!constantTimeEqual(tagOf(sequence, packet), tag)) return log.fail("Poly1305 mac is invalid.");

    apply(m_main, sequence, 1, packet.subspan(lengthSize));
    return true;
  }

private:
  static void apply(_qvCryptChaCha& cipher, uint32_t sequence, uint32_t firstBlock, MutableBytes bytes) {
    uint8_t nonce[8];
    storeBe64(nonce, sequence);
    cipher.start(nonce, firstBlock);
    cipher.process(bytes, bytes.data());
  }

  _qvPoly1305::Tag tagOf(uint32_t sequence, ByteView packet) {
    // Encrypting zeros leaves the bare key stream, which is the one-time Poly1305 key for this
    // sequence number.
    uint8_t key[_qvPoly1305::keySize] = {};
    apply(m_main, sequence, 0, key);

    const _qvPoly1305::Tag tag = _qvPoly1305::poly1305Auth(key, packet);
    secureWipe(key);
    return tag;
  }

  _qvCryptChaCha m_main;
  _qvCryptChaCha m_header;
};

}  // namespace

std::unique_ptr<SshPacketCipher> SshPacketCipher::plain() {
  return std::make_unique<EncryptAndMac>(Layout{}, nullptr, std::nullopt);
}

std::unique_ptr<SshPacketCipher> SshPacketCipher::create(const SshPacketKeys& keys, CipherDirection direction,
                                                         LogBase& log) {
  const SshCipherAlgorithm& algorithm = *keys.algorithms.cipher;
  // This cipher authenticates by itself, so the MAC algorithm is not looked at.
  if (!algorithm.needsMac()) return std::make_unique<ChaChaPoly>(keys.cipherKey);

  _qvSymSettings settings{algorithm.mode, keys.cipherKey, keys.iv, Padding::None};
  settings.arc4Discard = true;
  auto cipher = _qvCrypt::createNewCrypt(algorithm.id, direction, settings, log);
  if (!cipher) return nullptr;

  const SshMacAlgorithm& macAlgorithm = *keys.algorithms.mac;
  std::optional<Hmac> mac;
  if (macAlgorithm.tagSize != 0) mac.emplace(macAlgorithm.hash, keys.macKey);

  // Padding goes by at least 8 bytes: an IV of 16 gives blocks of 16, and a cipher without an IV
  // gives 8. The head is one such block, as the length can be read only once its block is
  // decrypted.
  const size_t blockSize = std::max(algorithm.ivSize, Layout{}.blockSize);
  const Layout layout{.blockSize = blockSize,
                      .tagSize = macAlgorithm.tagSize,
                      .headSize = blockSize,
                      .isCbc = algorithm.mode == CipherMode::Cbc};
  return std::make_unique<EncryptAndMac>(layout, std::move(cipher), std::move(mac));
}

}  // namespace quorvan
