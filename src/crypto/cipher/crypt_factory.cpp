// From an id and settings to a keyed cipher in its mode.
#include <algorithm>

#include "core/log_base.h"
#include "crypto/cipher/aead.h"
#include "crypto/cipher/aes.h"
#include "crypto/cipher/arc4.h"
#include "crypto/cipher/block_modes.h"
#include "crypto/cipher/blowfish.h"
#include "crypto/cipher/chacha20.h"
#include "crypto/cipher/des.h"
#include "crypto/cipher/rc2.h"
#include "crypto/cipher/twofish.h"

namespace quorvan {
namespace {

using Crypt = std::unique_ptr<_qvCrypt>;

// Beyond these the block counter would repeat the key stream.
constexpr uint64_t maxGcmMessage = ((uint64_t{1} << 32) - 2) * 16;
// The first block of the 32-bit counter goes to the Poly1305 key, which leaves 2^32 - 1 blocks of
// 64 bytes, or 274877906880 bytes.
constexpr uint64_t maxChaChaMessage = ((uint64_t{1} << 32) - 1) * _qvCryptChaCha::blockSize;

constexpr size_t maxChainingIv = 16;

// With a chunk unit of 1, no piece can leave an incomplete unit behind.
class _qvCryptNone final : public _qvCrypt {
public:
  _qvCryptNone() : _qvCrypt{1} {}

  bool processSegment(ByteView in, uint8_t* out, LogBase&) override {
    copyBytes(in, out);
    return true;
  }
};

// Takes a copy of the cipher along with its state, so key, nonce and any discarding must be done
// before construction. No direction is needed, since a stream cipher applies the same key stream
// both ways.
template <class Cipher>
class StreamCrypt final : public _qvCrypt {
public:
  StreamCrypt(const Cipher& cipher, size_t chunkUnit) : _qvCrypt{chunkUnit}, m_cipher{cipher} {}

  bool processSegment(ByteView in, uint8_t* out, LogBase&) override {
    m_cipher.process(in, out);
    return true;
  }

private:
  Cipher m_cipher;
};

// One message of a started Aead.
class AeadCrypt final : public _qvCrypt {
public:
  AeadCrypt(std::unique_ptr<Aead> aead, CipherDirection direction, size_t chunkUnit, uint64_t maxSize)
      : _qvCrypt{chunkUnit}, m_aead{std::move(aead)}, m_direction{direction}, m_room{maxSize} {}

  bool processSegment(ByteView in, uint8_t* out, LogBase& log) override {
    // m_room is what the message may still use, counted over all segments. Checking before
    // subtracting keeps the unsigned value from wrapping, and a refused segment is not processed
    // at all.
    if (in.size() > m_room) return log.fail("The message is longer than this cipher mode allows.");
    m_room -= in.size();
    m_direction == CipherDirection::Encrypt ? m_aead->encrypt(in, out) : m_aead->decrypt(in, out);
    return true;
  }

  // A result that is not null is how _qvCryptContext learns that the message has a tag. The object
  // stays owned here.
  Aead* aead() override { return m_aead.get(); }

private:
  std::unique_ptr<Aead> m_aead;
  CipherDirection m_direction;
  uint64_t m_room;
};

// For ARC4 and RC2: as many bytes as the key length asks for and the key has.
std::optional<ByteView> presentKeyBytes(const _qvSymSettings& settings, size_t maxSize, LogBase& log) {
  if (settings.key.empty()) return log.fail("The secret key is empty.");
  // A keyLength of 128 asks for 16 bytes, but a 5-byte key gives just its 5. A keyLength below 8
  // would ask for none and is raised to one byte. The view points into settings.key, so the
  // settings must outlive it.
  const size_t wanted = std::max(settings.keyLength / 8, 1);
  return settings.key.view().first(std::min({wanted, maxSize, settings.key.size()}));
}

// For the other block ciphers: the key, cut or filled with zeros to its normalised length.
class FittedKey {
public:
  FittedKey(CipherId id, const _qvSymSettings& settings) : m_bytes{zeroExtended<56>(settings.key)} {
    // DES key lengths count 7 bits a byte, leaving out parity: 168 bits are 24 bytes and 56 bits
    // are 8, while 256 bits for the other ciphers are 32 bytes.
    const int bitsInByte = id == CipherId::Des || id == CipherId::TripleDes ? 7 : 8;
    m_size = _qvSymSettings::normalizeKeyLength(settings.keyLength, id) / bitsInByte;
  }

  ~FittedKey() { secureWipe(m_bytes); }

  ByteView view() const { return {m_bytes.data(), m_size}; }

private:
  std::array<uint8_t, 56> m_bytes;
  size_t m_size;
};

std::unique_ptr<BlockCipher> createBlockCipher(CipherId id, const _qvSymSettings& settings, LogBase& log) {
  // RC2 is handled before FittedKey because its key expansion depends on the number of key bytes,
  // so zeros added to a short key would change the result.
  if (id == CipherId::Rc2) {
    const auto key = presentKeyBytes(settings, _qvCryptRc2::maxKeySize, log);
    return key ? std::make_unique<_qvCryptRc2>(*key, settings.rc2EffectiveKeyLength) : nullptr;
  }

  // The view given to the ciphers points into this local object, which is wiped on return. A
  // cipher must therefore take what it needs from the key in its constructor.
  const FittedKey key{id, settings};
  switch (id) {
    case CipherId::Aes: return std::make_unique<_qvCryptAes2>(key.view());
    case CipherId::Des:
    case CipherId::TripleDes: return std::make_unique<_qvCryptDes>(key.view());
    case CipherId::Blowfish: return std::make_unique<_qvCryptBlowfish>(key.view());
    case CipherId::OldBlowfish:
      return std::make_unique<_qvCryptBlowfish>(key.view(), _qvCryptBlowfish::ByteOrder::Legacy);
    case CipherId::Twofish:
      // FittedKey has already filled a short key with zeros, so the test looks at the caller's own
      // key: 20 bytes where 32 are wanted fail here, although the view has 32.
      if (settings.key.size() < key.view().size()) return log.fail("Not enough key material for twofish.");
      return std::make_unique<_qvCryptTwofish>(key.view());
    default: return nullptr;
  }
}

Crypt createGcm(std::unique_ptr<BlockCipher> cipher, CipherDirection direction,
                const _qvSymSettings& settings, LogBase& log) {
  constexpr uint8_t zeroNonce[12]{};
  // GCM is defined for 128-bit blocks only, which rules out ciphers with 8-byte blocks such as DES
  // and Blowfish.
  if (cipher->blockSize() != 16) {
    log.logError("Incompatible encryption algorithm");
    return log.fail(direction == CipherDirection::Encrypt ? "gcm_encrypt_setup failed."
                                                          : "gcm_decrypt_setup failed.");
  }

  auto gcm = Aead::gcm(std::move(cipher));
  gcm->start(settings.iv.empty() ? zeroNonce : settings.iv.view(), settings.additionalData);
  return std::make_unique<AeadCrypt>(std::move(gcm), direction, 16, maxGcmMessage);
}

// A chaining mode takes the first block of the IV, which the IV settings hold 16 bytes of, and fills a
// shorter one with zeros. Bytes beyond those 16 would be dropped without a word, as if the caller had meant
// them.
bool checkChainingIv(CipherMode mode, ByteView iv, LogBase& log) {
  // ECB uses no IV, so one left in the settings is no reason to refuse, whatever its length. In
  // the other modes 16 bytes pass and 17 fail.
  if (mode == CipherMode::Ecb || iv.size() <= maxChainingIv) return true;
  log.logError("The IV is longer than any block this mode takes.");
  return log.fail("The IV length does not fit the cipher mode.", "ivSize", static_cast<int64_t>(iv.size()));
}

Crypt createBlockMode(CipherId id, CipherDirection direction, const _qvSymSettings& settings, LogBase& log) {
  auto cipher = createBlockCipher(id, settings, log);
  if (!cipher) return nullptr;

  if (settings.mode == CipherMode::Gcm) return createGcm(std::move(cipher), direction, settings, log);
  // GCM has a mode value of its own and was handled above. Aead means ChaCha20-Poly1305 in this
  // factory, so a block cipher cannot serve it.
  if (settings.mode == CipherMode::Aead) {
    return log.fail(direction == CipherDirection::Encrypt ? "aead_encrypt_setup failed."
                                                          : "No valid cipher mode found for decryption.");
  }

  // The IV check and the mode object must both use this local mode. With settings.mode,
  // OldBlowfish would be chained, and could be refused for an IV that it does not use.
  const CipherMode mode = id == CipherId::OldBlowfish ? CipherMode::Ecb : settings.mode;
  if (!checkChainingIv(mode, settings.iv, log)) return nullptr;
  return std::make_unique<BlockModeCrypt>(std::move(cipher), mode, direction, settings.iv);
}

// Failure converts to whatever empty result the calling function returns: a null pointer for the
// create functions, false or an empty optional elsewhere.
Failure failStreamAeadSetup(CipherDirection direction, LogBase& log) {
  return log.fail(direction == CipherDirection::Encrypt ? "stream aead_encrypt_setup failed."
                                                        : "stream aead_decrypt_setup failed.");
}

Crypt createArc4(CipherDirection direction, const _qvSymSettings& settings, LogBase& log) {
  if (settings.mode == CipherMode::Aead) return failStreamAeadSetup(direction, log);
  const auto key = presentKeyBytes(settings, _qvCryptArc4::maxKeySize, log);
  if (!key) return nullptr;

  _qvCryptArc4 cipher{*key};
  // The discard has to come before StreamCrypt copies the cipher. Both sides of an exchange need
  // the same setting, or their key streams are out of step.
  if (settings.arc4Discard) cipher.discardWeakStart();
  return std::make_unique<StreamCrypt<_qvCryptArc4>>(cipher, 1);
}

Crypt createChaCha(CipherDirection direction, const _qvSymSettings& settings, LogBase& log) {
  const size_t keySize = settings.key.size();
  if (keySize != 32 && keySize != 16) return log.fail("ChaCha20 needs 256-bit or 128-bit secret key.");
  // RFC 8439 has a 96-bit nonce. A 24-byte one would mean XChaCha20 and an 8-byte one the original ChaCha20,
  // which are other ciphers: neither is cut or filled to fit.
  if (settings.iv.size() != _qvCryptChaCha::nonceSize) {
    log.logError("ChaCha20 needs a 12-byte IV.");
    return log.fail("The IV length does not fit the cipher mode.", "ivSize",
                    static_cast<int64_t>(settings.iv.size()));
  }
  // The size is known to be 12 here, so nothing is filled or cut; this only gives the nonce its
  // fixed-size type.
  const auto nonce = zeroExtended<_qvCryptChaCha::nonceSize>(settings.iv);

  if (settings.mode != CipherMode::Aead) {
    _qvCryptChaCha cipher{settings.key};
    cipher.start(nonce, settings.initialCount);
    // The unit is a whole key stream block, so every segment but the last ends on a block
    // boundary.
    return std::make_unique<StreamCrypt<_qvCryptChaCha>>(cipher, _qvCryptChaCha::blockSize);
  }

  // Both the key and the stated length must say 256 bits: a 32-byte key with keyLength 128 is
  // refused. The plain mode above does not read keyLength, and this one does not read
  // initialCount.
  if (keySize != 32 || settings.keyLength != 256) {
    log.logError("chacha20_poly1305_aead key must be 256-bits.");
    return failStreamAeadSetup(direction, log);
  }
  auto aead = Aead::chaCha20Poly1305(settings.key);
  aead->start(nonce, settings.additionalData);
  return std::make_unique<AeadCrypt>(std::move(aead), direction, _qvCryptChaCha::blockSize, maxChaChaMessage);
}

}  // namespace

// Ids without a case of their own go to createBlockMode, and one that createBlockCipher does not
// know ends as a null pointer there. None succeeds without looking at the settings.
Crypt _qvCrypt::createNewCrypt(CipherId id, CipherDirection direction, const _qvSymSettings& settings,
                               LogBase& log) {
  switch (id) {
    case CipherId::None: return std::make_unique<_qvCryptNone>();
    case CipherId::Arc4: return createArc4(direction, settings, log);
    case CipherId::ChaCha: return createChaCha(direction, settings, log);
    default: return createBlockMode(id, direction, settings, log);
  }
}

}  // namespace quorvan
