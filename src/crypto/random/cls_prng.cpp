/*
 * Gives callers random bytes, encoded text and integers from a generator that belongs to the
 * object. Draws go through genRandomInternal, which under the object's lock makes sure that
 * entropy has been added, keys the generator once and then fills the output. GetEntropy and
 * GetEntropyBytes bypass the generator and hand out system entropy directly. Entropy that a caller
 * adds before the first draw takes the place of the automatic system entropy, so equal input and
 * equal calls then give equal output.
 */
#include "crypto/random/cls_prng.h"

#include "basics/cls_bin_data.h"
#include "platform/entropy.h"
#include "runtime/method_frame.h"
#include "text/codecs/cls_encode.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr int automaticEntropySize = 32;

std::optional<DataBuffer> getSystemEntropy(int numBytes, LogBase& log) {
  // Zero is refused here, while generate() accepts it and returns an empty buffer.
  if (numBytes <= 0) return log.fail("Memory alloc failure.", "numBytes", numBytes);
  if (log.isVerbose()) log.logDataLong("numBytes", numBytes);

  DataBuffer entropy = DataBuffer::secure();
  if (!platform::systemEntropy(entropy.extend(numBytes)))
    return log.fail("The system has no entropy to give.");
  return entropy;
}

std::optional<XString> encoded(const std::optional<DataBuffer>& bytes, std::string_view encoding) {
  if (!bytes) return std::nullopt;
  return _clsEncode{encoding}.encode(*bytes);
}

}  // namespace

bool ClsPrng::AddEntropy(const XString& entropy, const XString& encoding) {
  MethodFrame call{*this, "AddEntropy"};
  if (call.log().isVerbose()) call.log().logData("encoding", encoding);

  DataBuffer bytes = DataBuffer::secure();
  return call.finish(_clsEncode{encoding}.decode(entropy, bytes, call.log()) &&
                     addEntropyInternal(bytes, call.log()));
}

bool ClsPrng::AddEntropyBytes(ByteView entropy) {
  MethodFrame call{*this, "AddEntropyBytes"};
  return call.finish(addEntropyInternal(entropy, call.log()));
}

XString ClsPrng::ExportEntropy() {
  MethodFrame call{*this, "ExportEntropyPools"};
  call.finish(true);
  // Exporting changes the generator: each pool is finished and goes on from its digest. An object
  // whose pools were never fed exports no bytes.
  return ContentCoding::encodeBase64(m_generator.exportEntropy());
}

// This does not count as given entropy: two objects that import the same text must not agree.
bool ClsPrng::ImportEntropy(const XString& entropy) {
  MethodFrame call{*this, "ImportEntropyPools"};
  DataBuffer bytes = DataBuffer::secure();
  ContentCoding::decodeBase64(entropy, bytes);
  // m_hasEntropy stays as it was, so a fresh object still adds 32 system bytes before its first
  // draw.
  m_generator.importEntropy(bytes);
  return call.finish(true);
}

std::optional<XString> ClsPrng::GetEntropy(int numBytes, const XString& encoding) {
  MethodFrame call{*this, "GetEntropy"};
  return call.finish(encoded(getSystemEntropy(numBytes, call.log()), encoding));
}

std::optional<DataBuffer> ClsPrng::GetEntropyBytes(int numBytes) {
  MethodFrame call{*this, "GetEntropyBytes"};
  return call.finish(getSystemEntropy(numBytes, call.log()));
}

std::optional<XString> ClsPrng::GenRandom(int numBytes, const XString& encoding) {
  MethodFrame call{*this, "GenRandom"};
  return call.finish(encoded(generate(numBytes, call.log()), encoding));
}

bool ClsPrng::GenRandomBd(int numBytes, ClsBinData& out) {
  MethodFrame call{*this, "GenRandomBd"};
  const auto bytes = generate(numBytes, call.log());
  // Appends behind what `out` already holds, and leaves it alone when the draw fails.
  if (bytes) out.data().append(*bytes);
  return call.finish(bytes.has_value());
}

std::optional<DataBuffer> ClsPrng::GenRandomBytes(int numBytes) {
  MethodFrame call{*this, "GenRandomBytes"};
  return call.finish(generate(numBytes, call.log()));
}

int ClsPrng::RandomInt(int low, int high) {
  MethodFrame call{*this, "RandomInt"};
  // The bounds may come in either order. A failed draw gives -1.
  return call.finish(randomInt(std::min(low, high), std::max(low, high), call.log())).value_or(-1);
}

bool ClsPrng::genRandomInternal(MutableBytes out, LogBase& log) {
  CritSecExitor lock{*this};
  if (out.empty()) return true;

  if (!m_hasEntropy) {
    log.logInfo("Automatically adding 32 bytes of entropy...");
    const auto entropy = getSystemEntropy(automaticEntropySize, log);
    // On failure m_hasEntropy stays false, so the next draw tries the system again.
    if (!entropy || !addEntropyInternal(*entropy, log)) return false;
  }

  // Only the first draw forces a reseed, which turns the pools into a key. Entropy added later
  // waits in the pools until the generator reseeds by itself.
  if (!std::exchange(m_isKeyed, true)) m_generator.prngReseed();
  m_generator.genRandom(out);
  return true;
}

bool ClsPrng::addEntropyInternal(ByteView entropy, LogBase& log) {
  if (log.isVerbose()) log.logDataLong("numEntropyBytes", std::ssize(entropy));
  if (entropy.empty()) return log.fail("No entropy was given.");

  m_generator.addEntropy(entropy);
  m_hasEntropy = true;
  return true;
}

std::optional<DataBuffer> ClsPrng::generate(int numBytes, LogBase& log) {
  if (numBytes < 0) return log.fail("The number of bytes is negative.", "numBytes", numBytes);

  DataBuffer bytes = DataBuffer::secure();
  if (!genRandomInternal(bytes.extend(numBytes), log)) return std::nullopt;
  return bytes;
}

// The scaling is part of what a seeded generator reproduces.
std::optional<int> ClsPrng::randomInt(int low, int high, LogBase& log) {
  // Nothing is drawn here, so the generator's state does not move.
  if (low == high) return low;

  uint8_t bytes[4];
  if (!genRandomInternal(bytes, log)) return std::nullopt;
  // The subtraction is done in double because high - low can exceed an int.
  const double range = static_cast<double>(high) - low + 1;
  // For 1 to 6 the range is 6, and a draw of 0x80000000 gives offset 3 and result 4. The largest
  // draw, UINT32_MAX, gives offset 6 and so 7, which the cap below brings back to 6.
  const auto offset = static_cast<int64_t>(range * loadBe32(bytes) / UINT32_MAX);
  return static_cast<int>(std::min<int64_t>(low + offset, high));
}

}  // namespace quorvan
