// A response as it arrives in pieces: interim answers, the header, then a body framed by length, by chunks or
// by the end of the connection, perhaps gzipped.
#include <cstdlib>

#include "compress/deflate/deflate.h"
#include "core/log_base.h"
#include "net/http/body_decoding.h"
#include "net/http/response_reader.h"
#include "runtime/progress_monitor.h"

using namespace quorvan;

namespace {

// Plays the server from a buffer: each receiveMore moves at most m_pieceSize bytes from m_stream
// to m_received, where the inherited reading methods find them.
class PieceReader final : public ResponseReader {
public:
  PieceReader(ByteView stream, size_t pieceSize) : m_stream{stream}, m_pieceSize{pieceSize} {}

  void close() override { m_received.clear(); }

private:
  std::string_view framingMessage(FramingFault) const override { return "The framing is broken."; }
  // No clock runs here: the pieces come as fast as they are read.
  uint32_t idleTimeoutMs() const override { return 0; }

  bool receiveMore(SocketParams& sp, LogBase&) override {
    if (m_stream.empty()) {
      // The end of the input stands for the peer closing, which is how a body without length or
      // chunks ends.
      sp.connectionClosed = true;
      return false;
    }
    const ByteView piece = m_stream.first(std::min(m_pieceSize, m_stream.size()));
    m_received.append(piece);
    m_stream = m_stream.subspan(piece.size());
    return true;
  }

  // A view of what is still to be delivered; the bytes belong to the caller and must outlive the
  // reader.
  ByteView m_stream;
  size_t m_pieceSize;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // From 1 to 256. With 0, receiveMore would report success without ever shortening m_stream.
  const size_t pieceSize = 1 + data[0];
  const bool expectsContinue = data[1] & 1;
  const uint64_t maxSize = data[1] & 2 ? 4096 : 0;

  LogNull log;
  ProgressMonitor monitor{nullptr};
  SocketParams sp{monitor};
  PieceReader reader{{data + 2, size - 2}, pieceSize};
  // The same reader goes on, so bytes left after one body begin the next response.
  for (int response = 0; response < 3; ++response) {
    const auto header = reader.readResponseHeader(expectsContinue, sp, log);
    if (!header) return 0;

    DataBuffer body;
    std::optional<FramedInflater> inflater;
    uint64_t inflated = 0;
    const auto keep = [&](ByteView piece) {
      // Must come before the append: body is empty only until the first bytes arrive, so later
      // pieces are not tested for the gzip magic.
      if (body.empty() && hasGzipMagic(piece)) inflater.emplace(Framing::Gzip);
      body.append(piece);
      const auto count = [&](ByteView out) {
        // The total runs over all pieces, so the limit applies to the whole inflated output.
        return checkResponseSize(inflated += out.size(), maxSize, log);
      };
      return checkResponseSize(body.size(), maxSize, log) &&
             (!inflater || inflater->write(piece, count, log));
    };
    if (!reader.readResponseBody(*header, keep, sp, log)) return 0;
    // The kept bytes must match Content-Length exactly, except where chunks do the framing or
    // where a 1xx, 204 or 304 status means no body.
    if (header->contentLength && !header->isChunked() && header->statusCode >= 200 &&
        header->statusCode != 204 && header->statusCode != 304 && body.size() != *header->contentLength)
      std::abort();

    static_cast<void>(checkUngzipResponse(body, *header, maxSize, monitor, log));
    convertResponseBodyToUtf8(body, *header, log);
  }
  return 0;
}
