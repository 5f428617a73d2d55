// One zlib stream for each direction, flushed after every packet (RFC 4253, section 6.2).
#pragma once

#include <memory>

#include "core/data_buffer.h"

namespace quorvan {

class FramedDeflater;
class FramedInflater;

class SshCompressor {
public:
  SshCompressor();
  ~SshCompressor();

  // New keys begin a new stream.
  void restart();
  void compress(ByteView head, ByteView body, DataBuffer& out);

private:
  std::unique_ptr<FramedDeflater> m_stream;
};

class SshDecompressor {
public:
  static constexpr size_t maxPayloadSize = 256 * 1024;

  SshDecompressor();
  ~SshDecompressor();

  void restart();

  // Points `payload` at its inflated form, which is valid until the next call.
  [[nodiscard]] bool decompress(ByteView& payload, LogBase& log);

private:
  std::unique_ptr<FramedInflater> m_stream;
  DataBuffer m_inflated;
};

}  // namespace quorvan
