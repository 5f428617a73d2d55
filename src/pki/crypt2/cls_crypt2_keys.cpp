// The key, IV, salt, additional data and tag as text.
#include "crypto/cipher/block_cipher.h"
#include "crypto/cipher/chacha20.h"
#include "crypto/random/quorvan_rand.h"
#include "pki/crypt2/cls_crypt2.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// Turns the key, IV, salt, additional data and tag from encoded text into the bytes that the
// ciphers use and back, and fills the key and IV with random bytes. The setters for all but the
// key share decodeInto, which logs its input; the key goes through decodeAs instead and only its
// length is logged. SetEncodedIV and RandomizeIV both end in setIv, while GetEncodedIV reads
// through shownIv and ivSize, so what it shows depends on the current cipher.
constexpr size_t shownIvSize = 16;
constexpr size_t defaultNonceSize = 12;

// For the inputs that are no secret. Text that cannot be decoded changes nothing.
bool decodeInto(DataBuffer& setting, std::string_view text, std::string_view encoding, LogBase& log) {
  log.logData("inStr", text);
  log.logData("encoding", encoding);
  auto bytes = _clsEncode{encoding}.decode(text, log);
  if (bytes) setting = std::move(*bytes);
  return bytes.has_value();
}

}  // namespace

Attempt ClsCrypt2::SetEncodedKey(const XString& keyText, const XString& encoding) {
  MethodFrame call{*this, "SetEncodedKey"};
  call.log().logData("encoding", encoding);
  Bytes key = decodeAs(encoding, keyText, call.log());
  // An empty key is refused just like text that cannot be decoded, and in both cases the old key
  // and key length stay.
  if (!key || key->empty()) {
    call.log().logInfo("Key not set, no data provided.");
    return call.finish(Attempt{});
  }

  // The length follows the key: 32 bytes make it 256 bits. It has to be read before the next line
  // moves the bytes away.
  m_settings.keyLength = static_cast<int>(8 * key->size());
  m_settings.key = std::move(*key);
  call.log().logDataLong("keyLengthInBits", m_settings.keyLength);
  return {.succeeded = call.finish(true)};
}

Attempt ClsCrypt2::SetEncodedIV(const XString& data, const XString& encoding) {
  MethodFrame call{*this, "SetEncodedIV"};
  DataBuffer iv;
  if (!decodeInto(iv, data, encoding, call.log())) return call.finish(Attempt{});
  // Unlike a key, an IV of no bytes is accepted here.
  setIv(iv);
  return {.succeeded = call.finish(true)};
}

Attempt ClsCrypt2::SetEncodedSalt(const XString& data, const XString& encoding) {
  MethodFrame call{*this, "SetEncodedSalt"};
  return {.succeeded = call.finish(decodeInto(m_salt, data, encoding, call.log()))};
}

bool ClsCrypt2::SetEncodedAad(const XString& data, const XString& encoding) {
  MethodFrame call{*this, "SetEncodedAad"};
  return call.finish(decodeInto(m_settings.additionalData, data, encoding, call.log()));
}

bool ClsCrypt2::SetEncodedAuthTag(const XString& data, const XString& encoding) {
  MethodFrame call{*this, "SetEncodedAuthTag"};
  return call.finish(decodeInto(m_settings.tag, data, encoding, call.log()));
}

XString ClsCrypt2::GetEncodedKey(const XString& encoding) {
  MethodFrame call{*this, "GetEncodedKey"};
  XString key = _clsEncode{encoding}.encode(m_settings.key);
  // The encoded text is as secret as the key itself.
  key.setSecure();
  return key;
}

XString ClsCrypt2::GetEncodedIV(const XString& encoding) {
  MethodFrame call{*this, "GetEncodedIV"};
  const DataBuffer iv = shownIv();
  // Cut to what the cipher uses: of the 16 bytes shown, AES gives all and DES, with its 8-byte
  // block, the first 8. The minimum covers an IV that was never set, which is empty.
  return _clsEncode{encoding}.encode(iv.view().first(std::min(iv.size(), ivSize())));
}

XString ClsCrypt2::GetEncodedSalt(const XString& encoding) {
  MethodFrame call{*this, "GetEncodedSalt"};
  return _clsEncode{encoding}.encode(m_salt);
}

XString ClsCrypt2::GetEncodedAad(const XString& encoding) {
  MethodFrame call{*this, "GetEncodedAad"};
  return _clsEncode{encoding}.encode(m_settings.additionalData);
}

XString ClsCrypt2::GetEncodedAuthTag(const XString& encoding) {
  MethodFrame call{*this, "GetEncodedAuthTag"};
  return _clsEncode{encoding}.encode(m_settings.tag);
}

Attempt ClsCrypt2::RandomizeKey() {
  MethodFrame call{*this, "RandomizeKey"};
  // The buffer has to be empty because the random bytes are appended. The old key is gone even if
  // the next step fails.
  m_settings.key.secureClear();
  // Whole bytes only: 256 bits give 32 bytes, and a negative length counts as none.
  return {.succeeded = call.finish(QuorvanRand::appendRandomBytes(std::max(m_settings.keyLength / 8, 0),
                                                                  m_settings.key, call.log()))};
}

Attempt ClsCrypt2::RandomizeIV() {
  MethodFrame call{*this, "RandomizeIV"};
  DataBuffer iv;
  // Filled apart from the setting, so the current IV survives a failure.
  if (!QuorvanRand::appendRandomBytes(ivSize(), iv, call.log())) return call.finish(Attempt{});
  setIv(iv);
  return {.succeeded = call.finish(true)};
}

// An empty IV is zero in every mode.
void ClsCrypt2::setIv(ByteView iv) {
  m_settings.iv = DataBuffer{iv};
  if (iv.empty()) m_settings.iv.resize(defaultNonceSize);
}

// Only GCM makes use of the true length.
DataBuffer ClsCrypt2::shownIv() const {
  // A stored IV of 12 bytes is shown as those 12 followed by four zeros.
  return m_settings.iv.empty() ? DataBuffer{} : DataBuffer{zeroExtended<shownIvSize>(m_settings.iv)};
}

size_t ClsCrypt2::ivSize() const {
  // PBES2 is a scheme and has no block size, so the cipher named for it decides. An unknown name
  // counts as AES.
  const CipherId cipher =
      m_cipher == CipherId::Pbes2 ? cipherAlgNameToId(m_pbesAlgorithm).value_or(CipherId::Aes) : m_cipher;
  // ChaCha takes a nonce that is not as long as its block, so the block size would be wrong for
  // it.
  return cipher == CipherId::ChaCha ? _qvCryptChaCha::nonceSize : cipherBlockSize(cipher);
}

}  // namespace quorvan
