/*
 * Deflates and inflates packet payloads through one lazily made zlib stream for each direction,
 * whose history carries over from packet to packet until a restart drops it.
 */
#include "net/ssh/compression.h"

#include "compress/deflate/deflate.h"
#include "core/log_base.h"

namespace quorvan {
namespace {

constexpr int compressionLevel = 3;

}  // namespace

// Defaulted here, where the stream's type is complete, since the header only declares it and the
// unique_ptr must be able to destroy it.
SshCompressor::SshCompressor() = default;
SshCompressor::~SshCompressor() = default;

void SshCompressor::restart() {
  m_stream.reset();
}

void SshCompressor::compress(ByteView head, ByteView body, DataBuffer& out) {
  if (!m_stream) m_stream = std::make_unique<FramedDeflater>(Framing::Zlib, compressionLevel);

  m_stream->write(head, out);
  m_stream->write(body, out);
  // Without the flush, the end of this packet could stay in the stream until the next one.
  m_stream->flush(out);
}

SshDecompressor::SshDecompressor() = default;
SshDecompressor::~SshDecompressor() = default;

void SshDecompressor::restart() {
  m_stream.reset();
}

bool SshDecompressor::decompress(ByteView& payload, LogBase& log) {
  if (!m_stream) m_stream = std::make_unique<FramedInflater>(Framing::Zlib);

  m_inflated.clear();
  // The limit is checked as each piece arrives, so a small packet cannot grow without bound before
  // it is refused.
  const auto keep = [&](ByteView bytes) -> bool {
    m_inflated.append(bytes);
    return m_inflated.size() <= maxPayloadSize || log.fail("The packet inflates to more than is allowed.");
  };
  if (!m_stream->write(payload, keep, log)) return log.fail("Failed to continue zlib decompression.");

  payload = m_inflated;
  return true;
}

}  // namespace quorvan
