#pragma once

#include <optional>
#include <string>
#include <utility>

#include "compress/deflate/deflater.h"
#include "compress/deflate/inflater.h"
#include "crypto/hash/adler32.h"
#include "crypto/hash/crc32.h"

// Deflate with what may surround it: nothing, zlib's framing (RFC 1950) or gzip's (RFC 1952).
namespace quorvan {

enum class Framing { Raw, Zlib, Gzip };

struct GzipHeader {
  std::string name;
  std::string comment;
  DataBuffer extra;  // At most 65,535 bytes.
  uint32_t modificationTime = 0;
};

// The trailer that a framing computes from the uncompressed bytes.
class FrameTrailer {
public:
  explicit FrameTrailer(Framing framing) : m_framing{framing} {}

  void update(ByteView bytes);
  DataBuffer bytes() const;
  uint32_t adler32() const { return m_adler; }

private:
  Framing m_framing;
  ZipCRC m_crc;
  uint32_t m_adler = Adler32::start;
  uint32_t m_size = 0;
};

// As Deflater, with the framing.
class FramedDeflater {
public:
  explicit FramedDeflater(Framing framing, int level = Deflater::defaultLevel, const GzipHeader& header = {});

  void write(ByteView bytes, DataBuffer& out);
  void flush(DataBuffer& out);
  void finish(DataBuffer& out);

  // The same in two parts, for a caller who writes each on its own: the header before any data, and the
  // trailer after the last deflate bytes.
  DataBuffer takeHeader() { return std::exchange(m_unwrittenHeader, {}); }
  void finish(DataBuffer& out, DataBuffer& trailer);

  uint32_t adler32() const { return m_trailer.adler32(); }

private:
  DataBuffer m_unwrittenHeader;
  Deflater m_deflater;
  FrameTrailer m_trailer;
};

// As Inflater, with the framing and its checksum. All the members of a gzip file are read; bytes after the
// end that begin no member are ignored.
class FramedInflater {
public:
  explicit FramedInflater(Framing framing) : m_framing{framing}, m_trailer{framing} {}

  [[nodiscard]] bool write(ByteView bytes, const ByteSink& sink, LogBase& log);

  // Fails unless the stream has come to its end.
  [[nodiscard]] bool finish(LogBase& log) const;

  // That of the first member, once it has been read.
  const std::optional<GzipHeader>& gzipHeader() const { return m_firstHeader; }

private:
  enum class State { Header, Body, Trailer, Ended };

  // Each consumes from the front of `bytes`.
  bool readHeader(ByteView& bytes, LogBase& log);
  bool readBody(ByteView& bytes, const ByteSink& sink, LogBase& log);
  bool readTrailer(ByteView& bytes, LogBase& log);

  Framing m_framing;
  State m_state = State::Header;
  DataBuffer m_held;  // A header or trailer that is still incomplete.
  Inflater m_inflater;
  FrameTrailer m_trailer;
  std::optional<GzipHeader> m_firstHeader;
};

DataBuffer deflateBytes(ByteView bytes, Framing framing, int level = Deflater::defaultLevel);

// Fails for data that is damaged, cut short, or longer than `maxSize` once inflated.
std::optional<DataBuffer> inflateBytes(ByteView bytes, Framing framing, size_t maxSize, LogBase& log);

}  // namespace quorvan
