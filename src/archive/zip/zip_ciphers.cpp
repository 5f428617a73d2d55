/*
 * Encrypts and decrypts the stored bytes of an entry, with WinZipAes or ZipCrypto as the record
 * demands. A begin call must come first, since it derives the keys from the password and the
 * header. The data then has to pass once and in order, because both ciphers carry state from one
 * byte to the next. The trailer is asked for last; it is empty for ZipCrypto and a shortened HMAC
 * for AES.
 */
#include "archive/zip/zip_ciphers.h"

#include "core/log_base.h"
#include "crypto/cipher/little_endian_ctr.h"
#include "crypto/cipher/pkcs5.h"
#include "crypto/hash/crc32.h"
#include "crypto/hash/hmac.h"
#include "crypto/random/quorvan_rand.h"

namespace quorvan::zip {
namespace {

// PKWARE's traditional cipher (APPNOTE, section 6.1).
class ZipCrypto final : public EntryCipher {
public:
  explicit ZipCrypto(uint8_t checkByte) : m_checkByte{checkByte} {}
  ~ZipCrypto() override { secureWipe(m_keys.data(), sizeof m_keys); }

  size_t headerSize() const override { return 12; }
  size_t trailerSize() const override { return 0; }
  DataBuffer trailer() override { return {}; }

  std::optional<DataBuffer> beginEncryption(ByteView password, LogBase& log) override {
    DataBuffer header;
    if (!QuorvanRand::randomBytes(header.extend(headerSize() - 1), log)) return std::nullopt;
    // The check byte comes last, where beginDecryption looks for it after 11 random bytes.
    header.appendChar(m_checkByte);

    setPassword(password);
    // Encrypting the header also moves the keys on, and the data continues from that state.
    // Resetting them in between would make the entry unreadable.
    if (!encryptInPlace(header, log)) return std::nullopt;
    return header;
  }

  bool beginDecryption(ByteView password, ByteView header, LogBase& log) override {
    setPassword(password);
    DataBuffer plain{header};
    // The header must be decrypted even if the password is known to fit, as this brings the keys
    // to where the data starts. One byte is compared, so about 1 wrong password in 256 passes.
    return decryptInPlace(plain, log) && plain.view().back() == m_checkByte;
  }

  bool decryptInPlace(MutableBytes bytes, LogBase&) override {
    for (uint8_t& byte : bytes) {
      // The keys absorb the plain byte, so here the XOR comes first; encryptInPlace absorbs the
      // value from before its XOR.
      byte ^= keyByte();
      absorb(byte);
    }
    return true;
  }

  bool encryptInPlace(MutableBytes bytes, LogBase&) override {
    for (uint8_t& byte : bytes) absorb(std::exchange(byte, byte ^ keyByte()));
    return true;
  }

private:
  void setPassword(ByteView password) {
    m_keys = {0x12345678, 0x23456789, 0x34567890};
    for (const uint8_t byte : password) absorb(byte);
  }

  void absorb(uint8_t plain) {
    // Each key feeds on the new value of the one before, so the order of these lines is part of
    // the cipher.
    m_keys[0] = ZipCRC::step(m_keys[0], plain);
    m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813 + 1;
    m_keys[2] = ZipCRC::step(m_keys[2], m_keys[1] >> 24);
  }

  uint8_t keyByte() const {
    const uint32_t value = m_keys[2] | 2;
    // Only bits 8 to 15 of the product are kept. For a key of 0x100, value is 0x102, the product
    // with 0x103 is 0x10506, and the key byte is 5.
    return (value * (value ^ 1)) >> 8;
  }

  uint8_t m_checkByte;
  std::array<uint32_t, 3> m_keys{};
};

// AES in counter mode, with an HMAC over the encrypted bytes. The header is a salt and a password verifier.
class WinZipAes final : public EntryCipher {
public:
  // 256 bits make a key of 32 bytes, a salt of 16 and a header of 18; 128 bits make 16, 8 and 10.
  explicit WinZipAes(int keyBits) : m_keySize{static_cast<size_t>(keyBits) / 8} {}

  size_t headerSize() const override { return saltSize() + verifierSize; }
  size_t trailerSize() const override { return 10; }
  DataBuffer trailer() override { return DataBuffer{m_mac->finish().view().first(trailerSize())}; }

  std::optional<DataBuffer> beginEncryption(ByteView password, LogBase& log) override {
    DataBuffer header;
    if (!QuorvanRand::randomBytes(header.extend(saltSize()), log)) return std::nullopt;

    // At this point the header holds nothing but the salt. The verifier can be appended only once
    // the keys exist.
    const std::optional<DataBuffer> verifier = deriveKeys(password, header, log);
    if (!verifier) return std::nullopt;
    header.append(*verifier);
    return header;
  }

  bool beginDecryption(ByteView password, ByteView header, LogBase& log) override {
    const std::optional<DataBuffer> verifier = deriveKeys(password, header.first(saltSize()), log);
    return verifier && constantTimeEqual(*verifier, header.last(verifierSize));
  }

  bool decryptInPlace(MutableBytes bytes, LogBase&) override {
    // The MAC covers the encrypted bytes, so it must see them before the XOR here and after it in
    // encryptInPlace.
    m_mac->update(bytes);
    m_counterMode->ctrXorLittleEndianCounter(bytes, bytes.data());
    return true;
  }

  bool encryptInPlace(MutableBytes bytes, LogBase&) override {
    m_counterMode->ctrXorLittleEndianCounter(bytes, bytes.data());
    m_mac->update(bytes);
    return true;
  }

private:
  static constexpr size_t verifierSize = 2;
  static constexpr int iterations = 1000;

  size_t saltSize() const { return m_keySize / 2; }

  // Returns the verifier.
  std::optional<DataBuffer> deriveKeys(ByteView password, ByteView salt, LogBase& log) {
    std::optional<DataBuffer> keys =
        Pkcs5::Pbkdf2(password, {HashId::Sha1, salt, iterations}, 2 * m_keySize + verifierSize, log);
    if (!keys) return std::nullopt;
    keys->setSecure();

    // The derived bytes are cut up in a fixed order. For 256 bits there are 66: 32 for the cipher,
    // 32 for the MAC and 2 for the verifier.
    ByteReader in{*keys};
    m_counterMode.emplace(in.bytes(m_keySize));
    m_mac.emplace(HashId::Sha1, in.bytes(m_keySize));
    return DataBuffer{in.rest()};
  }

  size_t m_keySize;
  std::optional<LittleEndianCtr> m_counterMode;
  std::optional<Hmac> m_mac;
};

}  // namespace

std::unique_ptr<EntryCipher> EntryCipher::create(const Record& record) {
  // The key size or check byte is taken now, so the record has to be filled in before; later
  // changes to it do not reach the cipher.
  if (record.aes) return std::make_unique<WinZipAes>(record.aes->keyBits());
  return std::make_unique<ZipCrypto>(record.checkByte());
}

}  // namespace quorvan::zip
