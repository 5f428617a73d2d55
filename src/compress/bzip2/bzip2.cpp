#include "compress/bzip2/bzip2.h"

#include <bzlib.h>

#include <algorithm>
#include <array>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/log_base.h"
#include "files/io/memory_output.h"
#include "files/io/memory_source.h"

namespace quorvan::QuorvanBzip2 {
namespace {

constexpr int blockSize = 3;  // In units of 100,000 bytes.
constexpr int workFactor = 30;
constexpr uint32_t containerMarker = 0xB394A7E1;

// The library's stream, and the buffer that it writes to.
class LibraryCoder : public Coder {
protected:
  // Lets `call` work on `bytes`, and takes from their front what it has used.
  template <class Call>
  int step(ByteView& bytes, Call call) {
    const auto offered = static_cast<unsigned>(std::min<size_t>(bytes.size(), UINT32_MAX));
    m_stream.next_in = const_cast<char*>(asText(bytes).data());
    m_stream.avail_in = offered;
    m_stream.next_out = m_buffer.data();
    m_stream.avail_out = static_cast<unsigned>(m_buffer.size());

    const int status = call(&m_stream);
    bytes = bytes.subspan(offered - m_stream.avail_in);
    return status;
  }

  ByteView produced() const { return asBytes({m_buffer.data(), m_buffer.size() - m_stream.avail_out}); }

  bool opened(int status, LogBase& log) {
    m_isOpen = status == BZ_OK;
    return m_isOpen || log.fail("Bzip2 initialization failed", "errorCode", status);
  }

  bz_stream m_stream{};
  bool m_isOpen = false;

private:
  std::array<char, 64 * 1024> m_buffer;
};

class Encoder final : public LibraryCoder {
public:
  ~Encoder() override {
    if (m_isOpen) BZ2_bzCompressEnd(&m_stream);
  }

  bool write(ByteView bytes, _qvOutput& output, _qvIoParams& io, LogBase& log) override {
    while (!bytes.empty()) {
      if (!advance(bytes, BZ_RUN, output, io, log)) return false;
    }
    return true;
  }

  bool finish(_qvOutput& output, _qvIoParams& io, LogBase& log) override {
    ByteView nothing;
    while (!m_hasEnded) {
      if (!advance(nothing, BZ_FINISH, output, io, log)) return false;
    }
    return true;
  }

private:
  bool advance(ByteView& bytes, int action, _qvOutput& output, _qvIoParams& io, LogBase& log) {
    if (!m_isOpen && !opened(BZ2_bzCompressInit(&m_stream, blockSize, 0, workFactor), log)) return false;

    const int status = step(bytes, [&](bz_stream* stream) { return BZ2_bzCompress(stream, action); });
    if (status < 0) return log.fail("Failed to Bzip2 compress data", "BzipErrorCode", status);

    m_hasEnded = status == BZ_STREAM_END;
    return output.writeBytes(produced(), io, log) ||
           log.fail("Failed to send Bzip2 compressed bytes to output");
  }

  bool m_hasEnded = false;
};

class Decoder final : public LibraryCoder {
public:
  ~Decoder() override { close(); }

  bool write(ByteView bytes, _qvOutput& output, _qvIoParams& io, LogBase& log) override {
    bool holdsMore = false;
    while (!m_ignoresRest && (holdsMore || !bytes.empty())) {
      if (!m_isOpen && !opened(BZ2_bzDecompressInit(&m_stream, 0, 0), log)) return false;

      const int status = step(bytes, BZ2_bzDecompress);
      m_ignoresRest = status == BZ_DATA_ERROR_MAGIC && m_hasWholeStream;
      if (status < 0 && !m_ignoresRest)
        return log.fail("Failed to Bzip2 decompress data", "BzipErrorCode", status);
      if (!output.writeBytes(produced(), io, log))
        return log.fail("Failed to send Bzip2 decompressed bytes to output");

      if (status != BZ_OK) close();
      m_hasWholeStream |= status == BZ_STREAM_END;
      holdsMore = m_isOpen && m_stream.avail_out == 0;
    }
    return true;
  }

  bool finish(_qvOutput&, _qvIoParams&, LogBase& log) override {
    return !m_isOpen || log.fail("The bzip2 data ends too soon.");
  }

private:
  void close() {
    if (m_isOpen) BZ2_bzDecompressEnd(&m_stream);
    m_isOpen = false;
  }

  bool m_hasWholeStream = false;
  bool m_ignoresRest = false;
};

}  // namespace

std::unique_ptr<Coder> makeEncoder() {
  return std::make_unique<Encoder>();
}

std::unique_ptr<Coder> makeDecoder() {
  return std::make_unique<Decoder>();
}

bool compressSource(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
  const auto first = source.nextChunk(_qvDataSource::chunkSize, io, log);
  if (!first || first->empty()) return first.has_value();

  const auto encoder = makeEncoder();
  return encoder->write(*first, output, io, log) && encoder->run(source, output, io, log);
}

bool decompressSource(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
  return makeDecoder()->run(source, output, io, log);
}

std::optional<DataBuffer> compressWithLength(ByteView bytes, LogBase& log) {
  if (bytes.size() > UINT32_MAX) return log.fail("The data is too large for its length field.");

  DataBuffer container;
  ByteWriter{container}.u32le(containerMarker).u32le(static_cast<uint32_t>(bytes.size()));

  _qvMemoryDataSource source{bytes};
  OutputDataBuffer output{container};
  _qvIoParams io;
  if (!compressSource(source, output, io, log)) return std::nullopt;
  return container;
}

std::optional<DataBuffer> decompressWithLength(ByteView container, LogBase& log) {
  DataBuffer bytes;
  if (container.empty()) return bytes;

  ByteReader in{container};
  const uint32_t marker = in.u32le();
  const uint32_t length = in.u32le();
  if (!in.ok() || marker != containerMarker) return log.fail("The data is not in the compressed format.");

  _qvMemoryDataSource source{in.rest()};
  OutputFunction output{[&](ByteView decoded) -> bool {
    bytes.append(decoded);
    return bytes.size() <= length || log.fail("The data is longer than its length field says.");
  }};
  _qvIoParams io;
  if (!decompressSource(source, output, io, log)) return std::nullopt;
  if (bytes.size() < length) return log.fail("The data is shorter than its length field says.");
  return bytes;
}

}  // namespace quorvan::QuorvanBzip2
