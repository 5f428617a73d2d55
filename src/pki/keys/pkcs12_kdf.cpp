/*
 * Derives key material by hashing a block filled with the purpose number, then the salt and the
 * password, each repeated to fill whole hash blocks. Each pass of the main loop yields one digest
 * of output and adds it to the salt and password blocks, so that the next pass hashes different
 * input.
 */
#include "pki/keys/pkcs12_kdf.h"

#include "crypto/hash/hasher.h"

namespace quorvan {
namespace {

// Appends `bytes` over and over, up to the next whole block.
void appendRepeated(ByteView bytes, size_t blockSize, DataBuffer& out) {
  // Rounds up to whole blocks: with a block of 64, 10 bytes become 64 and 66 become 128. Empty
  // input gives 0, so the loop does not run and the modulo by zero is not reached.
  const size_t size = (bytes.size() + blockSize - 1) / blockSize * blockSize;
  for (size_t i = 0; i < size; ++i) out.appendChar(bytes[i % bytes.size()]);
}

// Adds the repeated digest and 1 to a big-endian number.
void addToBlock(ByteView digest, MutableBytes block) {
  unsigned carry = 1;
  for (size_t i = block.size(); i-- > 0; carry >>= 8) {
    // 1 + 0xFF + 0x01 is 0x101: 0x01 is stored and 1 carried to the byte before. A carry out of
    // the first byte is dropped.
    carry += block[i] + digest[i % digest.size()];
    block[i] = static_cast<uint8_t>(carry);
  }
}

}  // namespace

DataBuffer derivePkcs12Key(Pkcs12Purpose purpose, ByteView password, const Pkcs5::Derivation& derivation,
                           size_t size) {
  Hasher hasher{derivation.hash};
  const size_t blockSize = hasher.blockSize();

  DataBuffer input = DataBuffer::secure();
  input.appendCharN(static_cast<uint8_t>(purpose), blockSize);
  appendRepeated(derivation.salt, blockSize, input);
  appendRepeated(password, blockSize, input);

  DataBuffer key = DataBuffer::secure();
  while (key.size() < size && hasher.isValid()) {
    Digest digest = hasher.update(input).finish();
    for (int64_t round = 1; round < derivation.iterations; ++round) digest = hasher.update(digest).finish();
    key.append(digest);

    // Starts at the second block, because the purpose block stays the same in every pass.
    for (size_t start = blockSize; start < input.size(); start += blockSize) {
      addToBlock(digest, MutableBytes{input}.subspan(start, blockSize));
    }
    secureWipe(digest.data(), digest.size());
  }

  hasher.wipe();
  // Whole digests overshoot: 24 bytes from SHA-1 take two passes, or 40 bytes, of which the first
  // 24 stay.
  key.resize(size);
  return key;
}

}  // namespace quorvan
