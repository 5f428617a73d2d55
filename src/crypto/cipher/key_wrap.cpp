// AES key wrap, RFC 3394. The first half of `block` is the RFC's register A throughout.
#include "core/log_base.h"
#include "crypto/cipher/aes.h"
#include "crypto/cipher/crypt.h"

namespace quorvan {
namespace {

constexpr size_t halfSize = 8;
constexpr uint64_t passes = 6;
constexpr uint8_t initialValue[halfSize] = {0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6};

// Wrapping needs at least one half block of key data; unwrapping needs two, as the register comes
// in front.
bool checkSize(ByteView data, size_t minimum, LogBase& log) {
  if (data.size() >= minimum && data.size() % halfSize == 0) return true;
  return log.fail("Key data must be a multiple of 8 bytes in length.", "keyDataLen",
                  static_cast<int64_t>(data.size()));
}

void mixInStep(CipherBlock& block, uint64_t step) {
  storeBe64(block.data(), loadBe64(block.data()) ^ step);
}

}  // namespace

std::optional<DataBuffer> _qvCrypt::aesKeyWrap(ByteView kek, ByteView keyData, LogBase& log) {
  if (!checkSize(keyData, halfSize, log)) return std::nullopt;

  const _qvCryptAes2 aes{kek};
  const size_t halves = keyData.size() / halfSize;
  CipherBlock block = zeroExtended<16>(initialValue);
  // The initial value only holds the place of the register, which is written over it at the end.
  DataBuffer wrapped{initialValue};
  wrapped.append(keyData);

  // Numbers the steps through all six passes. With 24 bytes of key data there are 3 halves and 18
  // steps; step 5 works on the second half, at offset 16.
  for (uint64_t step = 1; step <= passes * halves; ++step) {
    uint8_t* half = &wrapped[halfSize * (1 + (step - 1) % halves)];
    std::memcpy(&block[halfSize], half, halfSize);
    aes.ecbEncrypt(block.data(), block.data(), 1);
    mixInStep(block, step);
    std::memcpy(half, &block[halfSize], halfSize);
  }

  std::memcpy(wrapped.data(), block.data(), halfSize);
  return wrapped;
}

std::optional<DataBuffer> _qvCrypt::aesKeyUnwrap(ByteView kek, ByteView wrapped, LogBase& log) {
  if (!checkSize(wrapped, 2 * halfSize, log)) return std::nullopt;

  const _qvCryptAes2 aes{kek};
  // One half is the register and carries no key data.
  const size_t halves = wrapped.size() / halfSize - 1;
  // Only the first half matters here; the second is overwritten before each decryption.
  CipherBlock block = zeroExtended<16>(wrapped);
  DataBuffer keyData = DataBuffer::secure();
  keyData.append(wrapped.subspan(halfSize));

  // Undoes the steps from last to first, so the step number is removed before the decryption.
  // There is at least one half, and the unsigned counter stops at 0.
  for (uint64_t step = passes * halves; step >= 1; --step) {
    uint8_t* half = &keyData[halfSize * ((step - 1) % halves)];
    std::memcpy(&block[halfSize], half, halfSize);
    mixInStep(block, step);
    aes.ecbDecrypt(block.data(), block.data(), 1);
    std::memcpy(half, &block[halfSize], halfSize);
  }

  // This half still holds key data, so it is wiped ahead of both returns.
  secureWipe(&block[halfSize], halfSize);
  // The register returns to the initial value only if key and data match, apart from a negligible
  // chance; otherwise the unwrapped bytes are not handed out.
  if (!constantTimeEqual({block.data(), halfSize}, initialValue))
    return log.fail("KEK is not the correct key.");
  return keyData;
}

}  // namespace quorvan
