/*
 * Computes HMAC from two saved hash states, one that has absorbed the key XORed with the inner pad
 * and one with the outer pad. For each message a running hasher starts from the inner state;
 * finish closes it, hashes that digest from the outer state, then goes back to the inner state,
 * ready for the next message. The chain sum for PBKDF2 reuses the same two states, either by
 * calling the transform directly or through update and finish. The static functions build a
 * temporary object for one message.
 */
#include "crypto/hash/hmac.h"

#include "core/data_buffer.h"
#include "crypto/hash/registry.h"

namespace quorvan {
namespace {

constexpr uint8_t innerPad = 0x36;
constexpr uint8_t outerPad = 0x5c;

void absorbPaddedKey(Hasher& hasher, ByteView key, uint8_t pad) {
  uint8_t block[BlockHasher::maxBlockSize]{};
  // Bytes past the key stay zero, as HMAC requires for a short key. The constructor has already
  // replaced a key longer than one block by its digest.
  copyBytes(key, block);
  for (uint8_t& byte : block) byte ^= pad;
  hasher.update({block, hasher.blockSize()});
  secureWipe(block);
}

// With SHA-1 and SHA-256 every message of the chain is one block with the same padding, so only the digest
// at its start is rewritten.
Digest sumOfShaChain(const DigestAlgorithm& algorithm, const ChainingState& inner, const ChainingState& outer,
                     const Digest& first, int64_t count) {
  constexpr size_t blockSize = 64;
  constexpr size_t maxWords = 8;
  const size_t words = first.size() / 4;

  uint8_t block[blockSize]{};
  copyBytes(first, block);
  block[first.size()] = 0x80;
  // The length counts the pad block that the saved state has already absorbed: for SHA-1, 8 * (64
  // + 20) = 672 bits.
  storeBe64(block + blockSize - 8, 8 * (blockSize + first.size()));

  ChainingState state;
  uint32_t sum[maxWords]{};
  for (; count > 1; --count) {
    // The order matters: the inner result is written into the block as the message of the outer
    // pass, whose result is in turn the message of the next link.
    for (const ChainingState* keyed : {&inner, &outer}) {
      std::copy_n(keyed->words, maxWords, state.words);
      algorithm.transform(state, block, 1);
      for (size_t i = 0; i < words; ++i) storeBe32(block + 4 * i, state.words[i]);
    }
    for (size_t i = 0; i < maxWords; ++i) sum[i] ^= state.words[i];
  }

  Digest result{first.size()};
  for (size_t i = 0; i < words; ++i)
    storeBe32(result.data() + 4 * i, sum[i] ^ loadBe32(first.data() + 4 * i));
  secureWipe(block);
  secureWipe(sum, sizeof sum);
  secureWipe(&state, sizeof state);
  return result;
}

}  // namespace

// HMAC-SHA1-96 is the whole HMAC-SHA-1, cut only at the end (RFC 2404).
Hmac::Hmac(HashId id, ByteView key)
    : m_running{id == HashId::Sha1_96 ? HashId::Sha1 : id},
      m_afterInnerPad{m_running},
      m_afterOuterPad{m_running},
      m_length{m_running.isValid() ? hashEntry(id).length : 0} {
  Digest hashedKey;
  if (key.size() > m_running.blockSize()) {
    hashedKey = m_running.update(key).finish();
    key = hashedKey;
    // An empty digest means that the key could not be hashed. A zero length then makes isValid
    // false and the results empty.
    if (hashedKey.empty()) m_length = 0;
  }

  absorbPaddedKey(m_afterInnerPad, key, innerPad);
  absorbPaddedKey(m_afterOuterPad, key, outerPad);
  m_running.resumeFrom(m_afterInnerPad);
  secureWipe(hashedKey.data(), hashedKey.size());
}

Hmac::~Hmac() {
  // The two pad states are enough to compute MACs without the key, so they are as secret as the
  // key.
  for (Hasher* hasher : {&m_running, &m_afterInnerPad, &m_afterOuterPad}) hasher->wipe();
}

Hmac& Hmac::update(ByteView data) {
  m_running.update(data);
  return *this;
}

Digest Hmac::finish() {
  const Digest inner = m_running.finish();
  m_running.resumeFrom(m_afterOuterPad);
  Digest mac = m_running.update(inner).finish();
  m_running.resumeFrom(m_afterInnerPad);

  // HMAC-SHA1-96 keeps 12 of the 20 bytes here.
  mac.truncate(inner.empty() ? 0 : m_length);
  return mac;
}

Digest Hmac::sumOfChain(const Digest& first, int64_t count) {
  const DigestAlgorithm& algorithm = m_running.m_blocks.algorithm();
  // The direct loop feeds whole digests back, so a shortened MAC such as 12 of 20 bytes takes the
  // general loop below.
  if (algorithm.finish == finishBigEndian && !m_running.isTree() && m_length == algorithm.digestSize) {
    return sumOfShaChain(algorithm, m_afterInnerPad.m_blocks.state(), m_afterOuterPad.m_blocks.state(), first,
                         count);
  }

  Digest sum = first;
  for (Digest link = first; count > 1; --count) {
    link = update(link).finish();
    for (size_t i = 0; i < sum.size(); ++i) sum.data()[i] ^= link[i];
  }
  return sum;
}

std::optional<Digest> Hmac::doHMAC(ByteView data, ByteView key, HashId id) {
  return doHMACBufferSet({data}, key, id);
}

std::optional<Digest> Hmac::doHMACBufferSet(std::initializer_list<ByteView> pieces, ByteView key, HashId id) {
  Hmac hmac{id, key};
  for (const ByteView piece : pieces) hmac.update(piece);
  return hmac.finish().unlessEmpty();
}

bool Hmac::doHMACToDb(ByteView data, ByteView key, HashId id, DataBuffer& out) {
  const auto mac = doHMAC(data, key, id);
  if (mac) out.append(*mac);
  return mac.has_value();
}

}  // namespace quorvan
