/*
 * Serves random bytes from the operating system, with small requests going through a buffer that
 * each thread keeps for itself. The append, integer, encoding and UUID functions all build on
 * randomBytes and pass its failure on to the caller. The unique ids come from an atomic counter
 * instead.
 */
#include "crypto/random/quorvan_rand.h"

#include <atomic>

#include "core/data_buffer.h"
#include "core/hex.h"
#include "core/log_base.h"
#include "platform/entropy.h"
#include "text/codecs/cls_encode.h"

namespace quorvan {
namespace {

constexpr std::string_view noEntropy = "Failed to generate random bytes.";

// Serves a thread's small requests from one system call. Bytes are erased as they are handed out.
class Reservoir {
public:
  static constexpr size_t largestRequest = 64;

  bool draw(MutableBytes out) {
    // A remainder that is too short is overwritten: with 20 bytes left, a request for 32 refills
    // all 512.
    if (m_left < out.size()) {
      if (!platform::systemEntropy(m_bytes)) return false;
      m_left = sizeof m_bytes;
    }

    // Bytes are taken from the end downwards, so m_left is both the count and the end of the
    // unused part.
    m_left -= out.size();
    const MutableBytes drawn{m_bytes + m_left, out.size()};
    copyBytes(drawn, out.data());
    secureWipe(drawn);
    return true;
  }

private:
  uint8_t m_bytes[512]{};
  size_t m_left = 0;
};

}  // namespace

bool QuorvanRand::randomBytes(MutableBytes out) {
  thread_local Reservoir reservoir;
  // Requests above 64 bytes go straight to the system and leave the reservoir as it is.
  return out.size() <= Reservoir::largestRequest ? reservoir.draw(out) : platform::systemEntropy(out);
}

bool QuorvanRand::randomBytes(MutableBytes out, LogBase& log) {
  if (!randomBytes(out)) return log.fail(noEntropy);
  return true;
}

bool QuorvanRand::appendRandomBytes(size_t count, DataBuffer& out, LogBase& log) {
  if (!appendRandomBytesNoLog(count, out)) return log.fail(noEntropy);
  return true;
}

bool QuorvanRand::appendRandomBytesNoLog(size_t count, DataBuffer& out) {
  if (randomBytes(out.extend(count))) return true;
  out.shorten(count);
  return false;
}

bool QuorvanRand::appendRandomNonZeroBytes(size_t count, DataBuffer& out, LogBase& log) {
  const MutableBytes bytes = out.extend(count);
  bool ok = randomBytes(bytes, log);
  for (uint8_t& byte : bytes) {
    while (ok && byte == 0) ok = randomBytes({&byte, 1}, log);
  }

  if (!ok) out.shorten(count);
  return ok;
}

std::optional<uint32_t> QuorvanRand::randomUnsigned32() {
  uint8_t bytes[4];
  if (!randomBytes(bytes)) return std::nullopt;
  return loadLe32(bytes);
}

std::optional<uint32_t> QuorvanRand::randomIntInRange(uint32_t low, uint32_t high) {
  if (high <= low) return low;

  // The mask is the smallest run of one bits that covers the span. For 10 to 15 the span is 5 and
  // the mask 7, so 6 and 7 are rejected and 0 to 5 are added to 10. The span is not zero here,
  // which keeps the shift below 32.
  const uint32_t mask = UINT32_MAX >> std::countl_zero(high - low);
  while (const auto candidate = randomUnsigned32()) {
    if ((*candidate & mask) <= high - low) return low + (*candidate & mask);
  }
  return std::nullopt;
}

std::optional<std::string> QuorvanRand::randomEncoded(size_t count, std::string_view encoding) {
  DataBuffer bytes = DataBuffer::secure();
  if (!appendRandomBytesNoLog(count, bytes)) return std::nullopt;
  return _clsEncode{encoding}.encode(bytes);
}

uint32_t QuorvanRand::nextUniqueId() {
  static std::atomic<uint32_t> last = 0;
  const uint32_t id = ++last;
  // After 0xffffffff the counter wraps to 0, and the second increment skips it.
  return id != 0 ? id : ++last;
}

std::optional<std::string> QuorvanUuid::generateRandomUuid() {
  uint8_t bytes[16];
  if (!QuorvanRand::randomBytes(bytes)) return std::nullopt;
  // Sets the version and variant bits: 0xa7 becomes 0x47 here, and 0xf3 becomes 0xb3 below.
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;

  std::string text = toHexLower(bytes);
  // The positions count the dashes already inserted, so they must go in ascending order.
  for (const size_t position : {8, 13, 18, 23}) text.insert(position, 1, '-');
  return text;
}

}  // namespace quorvan
