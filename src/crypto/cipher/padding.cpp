/*
 * Works out, adds and checks the bytes that fill a message up to whole blocks. For encryption,
 * paddingSize() gives the count that padForEncryption() appends; after decryption, removePadding()
 * cuts off what verifyPadding() accepts.
 */
#include "crypto/cipher/padding.h"

#include <algorithm>

#include "crypto/random/quorvan_rand.h"

namespace quorvan {
namespace {

// All ones when a < b, without a branch.
constexpr uint32_t maskIfLess(uint32_t a, uint32_t b) {
  // The subtraction borrows into the top bit: 3 - 5 gives 0xfffffffe, hence all ones. Both values
  // must be below 2^31.
  return 0 - ((a - b) >> 31);
}

}  // namespace

size_t paddingSize(Padding scheme, size_t blockSize, uint64_t messageSize) {
  if (scheme < Padding::Pkcs7 || scheme > Padding::Spaces) return 0;

  // Lies between 1 and blockSize. For 32 bytes in blocks of 16 it is 16, which Pkcs7 adds in full
  // and Zeros turns into 0.
  const size_t missing = blockSize - messageSize % blockSize;
  return isRemovable(scheme) ? missing : missing % blockSize;
}

bool padForEncryption(DataBuffer& data, Padding scheme, size_t count) {
  const auto length = static_cast<uint8_t>(count);
  switch (scheme) {
    case Padding::Pkcs7: data.appendCharN(length, count); return true;
    case Padding::Spaces: data.appendCharN(' ', count); return true;
    case Padding::Random: return QuorvanRand::appendRandomBytesNoLog(count, data);
    case Padding::RandomWithLength:
      if (!QuorvanRand::appendRandomBytesNoLog(count - 1, data)) return false;
      data.appendChar(length);
      return true;
    default: data.appendCharN(0, count); return true;
  }
}

size_t verifyPadding(ByteView data, Padding scheme, size_t blockSize) {
  if (data.empty() || !isRemovable(scheme)) return 0;

  const auto window = static_cast<uint32_t>(std::min(data.size(), blockSize));
  const uint32_t length = data.back();
  uint32_t faults = maskIfLess(window, length) & 1;
  if (scheme == Padding::Pkcs7) {
    // Visits the whole window whatever the length says; the mask drops the bytes before the
    // padding.
    for (uint32_t i = 0; i < window; ++i)
      faults |= maskIfLess(i, length) & (data[data.size() - 1 - i] ^ length);
  }
  // A length byte of 0 also ends up as 0, which means malformed.
  return length & maskIfLess(faults, 1);
}

bool removePadding(DataBuffer& data, Padding scheme, size_t blockSize) {
  const size_t length = verifyPadding(data, scheme, blockSize);
  data.shorten(length);
  return length > 0;
}

}  // namespace quorvan
