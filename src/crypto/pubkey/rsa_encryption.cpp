/*
 * Pads a message to the length of the modulus and runs the public operation on it, or runs the
 * private operation and strips the padding, for PKCS #1 v1.5 and OAEP. Both directions pass
 * through capacityOf first, which checks the key and its room for the padding, so the later
 * subtractions and fixed offsets stay in range. Unpadding gathers its verdict in masks and reads
 * it only once the checks are combined. decryptOrKeep does not report that verdict at all.
 */
#include "core/byte_writer.h"
#include "core/log_base.h"
#include "crypto/hash/hash.h"
#include "crypto/pubkey/math/limbs.h"
#include "crypto/pubkey/mgf1.h"
#include "crypto/pubkey/rsa.h"
#include "crypto/random/quorvan_rand.h"

namespace quorvan {
namespace {

using namespace limbs;

constexpr uint8_t kEncryptionBlockType = 2;
constexpr size_t kPkcs1Overhead = 11;
constexpr uint8_t kOaepSeparator = 1;

// What unpadding found, gathered without a branch.
struct Unpadded {
  Mask isValid;
  // Index just past the separator: the block length for an empty message, 0 when no separator was
  // found.
  size_t messageStart;
};

// The longest message, unless the key has no room even for the padding.
std::optional<size_t> capacityOf(const RsaEncryptionPadding& padding, const rsa_key& key, LogBase& log) {
  if (!Rsa2::checkPublicKey(key, log)) return std::nullopt;
  if (padding.isOaep && !(suitsRsaPadding(padding.hash) && suitsRsaPadding(padding.mgfHash))) {
    return log.fail("The hash algorithm cannot be used for OAEP.");
  }

  // A 256-byte modulus leaves 245 bytes with PKCS #1 v1.5, and 190 with OAEP over SHA-256, where
  // the overhead is 2 * 32 + 2 = 66.
  const size_t overhead = padding.isOaep ? 2 * _qvHash::hashLen(padding.hash) + 2 : kPkcs1Overhead;
  if (key.modulusSize() < overhead) return log.fail("The RSA key is too small for this padding.");
  return key.modulusSize() - overhead;
}

// 00 02, random bytes that are not zero, 00, the message.
bool padPkcs1(ByteView data, size_t size, DataBuffer& block, LogBase& log) {
  ByteWriter out{block};
  out.u8(0).u8(kEncryptionBlockType);
  // These bytes must not be zero, because unpadding takes the first zero as their end. The
  // caller's capacity check keeps their number at 8 or more.
  if (!QuorvanRand::appendRandomNonZeroBytes(size - data.size() - 3, block, log)) return false;
  out.u8(0).bytes(data);
  return true;
}

// 00, a random seed, and a body of the label's hash, zeros, 01 and the message. Seed and body mask each
// other.
struct OaepFields {
  OaepFields(MutableBytes block, HashId hash)
      : seed{block.subspan(1, _qvHash::hashLen(hash))}, body{block.subspan(1 + seed.size())} {}

  MutableBytes seed;
  MutableBytes body;
};

bool padOaep(ByteView data, const RsaEncryptionPadding& padding, size_t size, DataBuffer& block,
             LogBase& log) {
  const Digest labelHash = *_qvHash::doHash(padding.label, padding.hash);
  ByteWriter out{block};
  out.zeros(1 + labelHash.size()).bytes(labelHash);
  // With a 256-byte block, SHA-256 and 10 bytes of data, 65 bytes are already written, so 180
  // zeros, the separator and the data fill the block.
  out.zeros(size - block.size() - 1 - data.size()).u8(kOaepSeparator).bytes(data);

  const auto [seed, body] = OaepFields{block, padding.hash};
  if (!QuorvanRand::randomBytes(seed, log)) return false;
  // The plain seed masks the body, then the masked body masks the seed. unpadOaep has to undo this
  // in the opposite order.
  applyMgf1(padding.mgfHash, seed, body);
  applyMgf1(padding.mgfHash, body, seed);
  return true;
}

// Looks at every byte from `from` on for the first that equals `separator`. With `afterZerosOnly`, nothing
// but zeros may come before it.
Unpadded findSeparator(ByteView block, size_t from, uint8_t separator, bool afterZerosOnly) {
  Mask found = 0;
  Mask sawOther = 0;
  size_t messageStart = 0;
  for (size_t i = from; i < block.size(); ++i) {
    const Mask isSeparator = isEqual(block[i], separator);
    messageStart = select(isSeparator & ~found, i + 1, messageStart);
    found |= isSeparator;
    // `found` already covers this byte, so the separator itself does not count as another value.
    sawOther |= ~found & ~isZero(block[i]);
  }
  return {afterZerosOnly ? found & ~sawOther : found, messageStart};
}

Unpadded unpadPkcs1(ByteView block) {
  const auto [found, messageStart] = findSeparator(block, 2, 0, false);
  const Mask headerFits = isZero(block[0]) & isEqual(block[1], kEncryptionBlockType);
  // A start of 11 means 00 02, eight padding bytes and 00. A separator at index 9 gives a start of
  // 10 and is refused.
  return {headerFits & found & ~isLess(messageStart, kPkcs1Overhead), messageStart};
}

Unpadded unpadOaep(MutableBytes block, const RsaEncryptionPadding& padding) {
  const auto [seed, body] = OaepFields{block, padding.hash};
  applyMgf1(padding.mgfHash, body, seed);
  applyMgf1(padding.mgfHash, seed, body);

  const Digest labelHash = *_qvHash::doHash(padding.label, padding.hash);
  const Mask labelFits = maskOf(constantTimeEqual(labelHash, body.first(labelHash.size())));
  const auto [found, messageStart] = findSeparator(block, 1 + 2 * labelHash.size(), kOaepSeparator, true);
  return {isZero(block[0]) & labelFits & found, messageStart};
}

std::optional<DataBuffer> decryptBlock(ByteView ciphertext, const RsaEncryptionPadding& padding,
                                       const rsa_key& key, LogBase& log) {
  if (!capacityOf(padding, key, log)) return std::nullopt;
  if (ciphertext.size() != key.modulusSize()) {
    return log.fail("The ciphertext does not have the length of the RSA modulus.", "numBytes",
                    ciphertext.size());
  }
  return Rsa2::privateOperation(ciphertext, key, log);
}

}  // namespace

std::optional<DataBuffer> Rsa2::encryptWithPadding(ByteView data, const RsaEncryptionPadding& padding,
                                                   const rsa_key& key, LogBase& log) {
  const auto capacity = capacityOf(padding, key, log);
  if (!capacity) return std::nullopt;
  if (data.size() > *capacity)
    return log.fail("The data is too long for the RSA key.", "maxNumBytes", *capacity);

  DataBuffer block = DataBuffer::secure();
  const size_t size = key.modulusSize();
  if (!(padding.isOaep ? padOaep(data, padding, size, block, log) : padPkcs1(data, size, block, log)))
    return std::nullopt;
  return publicOperation(block, key, log);
}

std::optional<DataBuffer> Rsa2::decryptWithPadding(ByteView ciphertext, const RsaEncryptionPadding& padding,
                                                   const rsa_key& key, LogBase& log) {
  auto block = decryptBlock(ciphertext, padding, key, log);
  if (!block) return std::nullopt;

  const auto [isValid, messageStart] = padding.isOaep ? unpadOaep(*block, padding) : unpadPkcs1(*block);
  // The log gets one message whichever padding check failed, so it does not tell them apart.
  if (!isValid) return log.fail("RSA decryption failed: the key or the padding is wrong.");
  block->removeHead(messageStart);
  return block;
}

// Overwrites `secret` only if the padding is valid and the message has exactly its length;
// otherwise the caller's bytes stay, and nothing is returned to say which happened.
void Rsa2::decryptOrKeep(ByteView ciphertext, const rsa_key& key, MutableBytes secret, LogBase& log) {
  const auto block = decryptBlock(ciphertext, RsaEncryptionPadding::pkcs1(), key, log);
  if (!block || block->size() < secret.size()) return;

  // For a 256-byte block and a 48-byte secret the message has to start at 208. The size check
  // above keeps this from wrapping.
  const size_t expectedStart = block->size() - secret.size();
  const auto [isValid, messageStart] = unpadPkcs1(*block);
  const Mask replace = isValid & isEqual(messageStart, expectedStart);
  for (size_t i = 0; i < secret.size(); ++i)
    secret[i] = select(replace, (*block)[expectedStart + i], secret[i]);
}

}  // namespace quorvan
