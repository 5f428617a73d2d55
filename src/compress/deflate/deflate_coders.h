#pragma once

#include "compress/coder.h"
#include "compress/deflate/deflate.h"

// Deflate, in any framing, between a source and an output.
namespace quorvan {

class DeflateEncoder final : public Coder {
public:
  explicit DeflateEncoder(Framing framing, int level = Deflater::defaultLevel, const GzipHeader& header = {})
      : m_framing{framing}, m_deflater{framing, level, header} {}

  // Makes each piece decodable as soon as it has been written.
  void flushEveryPiece() { m_flushesEveryPiece = true; }

  // Writes the framing's header now, before any data; else it goes with the first piece.
  [[nodiscard]] bool writeHeader(_qvOutput& output, _qvIoParams& io, LogBase& log) {
    return output.writeBytes(m_deflater.takeHeader(), io, log);
  }

  bool write(ByteView bytes, _qvOutput& output, _qvIoParams& io, LogBase& log) override {
    m_ready.clear();
    m_deflater.write(bytes, m_ready);
    if (m_flushesEveryPiece && !bytes.empty()) m_deflater.flush(m_ready);
    return output.writeBytes(m_ready, io, log);
  }

  bool finish(_qvOutput& output, _qvIoParams& io, LogBase& log) override;

  // The whole stream, with a line for each step that can fail.
  bool run(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) override;

private:
  Framing m_framing;
  FramedDeflater m_deflater;
  DataBuffer m_ready;
  bool m_flushesEveryPiece = false;
};

class DeflateDecoder final : public Coder {
public:
  explicit DeflateDecoder(Framing framing) : m_inflater{framing} {}

  bool write(ByteView bytes, _qvOutput& output, _qvIoParams& io, LogBase& log) override;
  bool finish(_qvOutput&, _qvIoParams&, LogBase& log) override { return m_inflater.finish(log); }
  bool run(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) override;

private:
  FramedInflater m_inflater;
};

}  // namespace quorvan
