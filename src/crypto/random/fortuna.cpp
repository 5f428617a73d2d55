/*
 * Collects entropy in hash pools and turns it into a keystream. addEntropy deals events to the
 * pools in turn, prngReseed hashes the pools that are due into the key, and genRandom encrypts a
 * running counter under that key. Each non-empty request ends by replacing the key. There is no
 * locking here, so the owner must serialize calls.
 */
#include "crypto/random/fortuna.h"

#include <algorithm>

namespace quorvan {
namespace {

constexpr size_t poolCount = 32;
constexpr size_t eventSize = 32;
constexpr unsigned requestsPerReseed = 10;
constexpr size_t firstPoolBytesPerReseed = 64;

// The pool goes on from its own digest.
Digest drain(Hasher& pool) {
  const Digest digest = pool.finish();
  pool.update(digest);
  return digest;
}

}  // namespace

_qvPrngFortuna::~_qvPrngFortuna() {
  for (Hasher& pool : m_pools) pool.wipe();
  secureWipe(m_key);
}

void _qvPrngFortuna::addEntropy(ByteView entropy) {
  // 40 bytes make two events: 32 bytes for one pool and 8 for the next.
  for (size_t at = 0; at < entropy.size(); at += eventSize)
    fortunaAddEntropy(entropy.subspan(at, std::min(eventSize, entropy.size() - at)));
}

void _qvPrngFortuna::fortunaAddEntropy(ByteView event) {
  // Room for all pools at once means that the vector never moves hash states, so the destructor
  // wipes the only place where it held them.
  m_pools.reserve(poolCount);
  if (m_nextPool == m_pools.size()) m_pools.emplace_back(HashId::Sha256);

  // An event has at most 32 bytes, so its size fits in one byte.
  const uint8_t sourceAndSize[2] = {0, static_cast<uint8_t>(event.size())};
  m_pools[m_nextPool].update(sourceAndSize).update(event);
  if (m_nextPool == 0) m_bytesInFirstPool += event.size();
  m_nextPool = (m_nextPool + 1) % poolCount;
}

// Pool i takes part in every 2^i-th reseed. All do in the first, so that nothing given beforehand is left
// out.
void _qvPrngFortuna::prngReseed() {
  ++m_reseeds;
  // Reseed 2 uses two pools, reseed 3 one, and reseed 4 three.
  const size_t poolsDue = m_reseeds == 1 ? poolCount : 1 + std::countr_zero(m_reseeds);

  Hasher nextKey{HashId::Sha256};
  // The old key is hashed in too, so a reseed with little new entropy keeps what was there.
  nextKey.update(m_key);
  for (size_t i = 0; i < std::min(poolsDue, m_pools.size()); ++i) nextKey.update(drain(m_pools[i]));
  copyBytes(nextKey.finish(), m_key.data());
  nextKey.wipe();

  ++m_counter;
  m_bytesInFirstPool = 0;
  m_requests = 0;
}

void _qvPrngFortuna::genRandom(MutableBytes out) {
  if (out.empty()) return;
  // The tenth request since the last reseed already runs under the new key.
  if (++m_requests == requestsPerReseed || m_bytesInFirstPool >= firstPoolBytesPerReseed) prngReseed();

  const _qvCryptAes2 cipher{m_key};
  const size_t rest = out.size() % sizeof(CipherBlock);
  // A request of 40 bytes fills 32 in place and takes the other 8 from a spare block.
  generateBlocks(cipher, out.first(out.size() - rest));
  if (rest > 0) {
    CipherBlock last;
    generateBlocks(cipher, last);
    copyBytes({last.data(), rest}, out.last(rest).data());
    secureWipe(last);
  }

  // With a new key, what was handed out cannot be computed again.
  generateBlocks(cipher, m_key);
}

void _qvPrngFortuna::generateBlocks(const _qvCryptAes2& cipher, MutableBytes out) {
  // Counter values are written into `out` and encrypted there. The size must be a multiple of 16.
  for (size_t at = 0; at < out.size(); at += sizeof m_counter) storeLe(&out[at], m_counter++);
  cipher.ecbEncrypt(out.data(), out.data(), out.size() / sizeof m_counter);
}

DataBuffer _qvPrngFortuna::exportEntropy() {
  DataBuffer exported = DataBuffer::secure();
  for (Hasher& pool : m_pools) exported.append(drain(pool));
  return exported;
}

void _qvPrngFortuna::importEntropy(ByteView exported) {
  // 70 bytes import as two events of 32, and the last 6 are dropped.
  addEntropy(exported.first(std::min(exported.size() / eventSize, poolCount) * eventSize));
}

}  // namespace quorvan
