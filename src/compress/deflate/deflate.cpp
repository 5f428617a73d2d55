/*
 * Wraps deflate data in a zlib or gzip header and trailer, and takes them off again. Writing puts
 * the header before the first output and the trailer after the last. Reading is a state machine of
 * header, body and trailer that accepts input cut at any point and, for gzip, returns to the
 * header for a next member. Both directions feed the uncompressed bytes to a `FrameTrailer`, so
 * the reader compares the trailer it receives with the one it would have written. Decoded bytes
 * reach the sink before that comparison, so they count only once `finish` has returned true.
 */
#include "compress/deflate/deflate.h"

#include <algorithm>

#include "compress/deflate/gzip_format.h"
#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/log_base.h"

namespace quorvan {
namespace {

using namespace gzip;

// Read as one number, the two bytes must divide by 31, as `readZlibHeader` checks: 0x789C is
// 30876, or 31 * 996.
constexpr uint16_t zlibHeader = 0x789C;
constexpr uint16_t zlibNeedsDictionary = 0x20;

void writeGzipHeader(const GzipHeader& header, ByteWriter& out) {
  // The length field has 16 bits, so a longer extra field is cut to 65,535 bytes.
  const ByteView extra = header.extra.view().first(std::min<size_t>(header.extra.size(), UINT16_MAX));
  const int flags = (extra.empty() ? 0 : hasExtra) | (header.name.empty() ? 0 : hasName) |
                    (header.comment.empty() ? 0 : hasComment);
  out.u16(gzipMagic).u8(deflateMethod).u8(flags).u32le(header.modificationTime).u8(0).u8(writtenSystem);
  if (flags & hasExtra) out.u16le(extra.size()).bytes(extra);
  // `c_str` ends the text at a zero byte inside the name, which a reader would take for the end of
  // the field.
  if (flags & hasName) out.text(header.name.c_str()).u8(0);
  if (flags & hasComment) out.text(header.comment.c_str()).u8(0);
}

std::string readTerminated(ByteReader& in) {
  // Without a zero byte the read goes past the end, and the caller learns of it from `in.ok()`.
  std::string text{in.text(asText(in.peekRest()).find('\0'))};
  in.skip(1);
  return text;
}

// How a gzip header read so far stands, and where it is wrong or cut short, in words for the log.
struct HeaderCheck {
  enum class Status { Whole, Invalid, Cut };
  Status status;
  std::string_view problem;
};

// Decides as soon as the bytes allow, so that what follows the last member is known for what it is early.
HeaderCheck readGzipHeader(ByteReader& in, GzipHeader& header) {
  using enum HeaderCheck::Status;
  const uint16_t magic = in.u16();
  if (in.ok() && magic != gzipMagic) return {Invalid, "Invalid GZip ID"};
  const uint8_t method = in.u8();
  if (in.ok() && method != deflateMethod) return {Invalid, "Invalid GZip compression method"};
  const uint8_t flags = in.u8();
  if (in.ok() && flags & reservedFlags) return {Invalid, "The gzip header is not valid."};

  header.modificationTime = in.u32le();
  in.skip(2);
  if (!in.ok()) return {Cut, "Failed to read 1st 10 bytes."};
  if (flags & hasExtra) {
    const uint16_t length = in.u16le();
    if (!in.ok()) return {Cut, "Failed to read XLEN"};
    header.extra.append(in.bytes(length));
    if (!in.ok()) return {Cut, "Failed to read extra field"};
  }
  if (flags & hasName) header.name = readTerminated(in);
  if (!in.ok()) return {Cut, "Failed to read original filename"};
  if (flags & hasComment) header.comment = readTerminated(in);
  if (!in.ok()) return {Cut, "Failed to read comment"};
  if (flags & hasHeaderCrc) in.skip(2);
  if (!in.ok()) return {Cut, "Failed to read CRC"};
  return {Whole, {}};
}

// Says whether what it could read is valid; the reader fails if it was not all there.
bool readZlibHeader(ByteReader& in) {
  const uint16_t header = in.u16();
  return !in.ok() ||
         (header % 31 == 0 && (header >> 8 & 15) == deflateMethod && !(header & zlibNeedsDictionary));
}

}  // namespace

void FrameTrailer::update(ByteView bytes) {
  if (m_framing == Framing::Zlib) m_adler = Adler32::update(m_adler, bytes);
  if (m_framing == Framing::Gzip) m_crc.moreData(bytes);
  // Wraps at 4 GiB, as gzip defines its length field modulo 2^32.
  m_size += static_cast<uint32_t>(bytes.size());
}

DataBuffer FrameTrailer::bytes() const {
  DataBuffer trailer;
  if (m_framing == Framing::Zlib) ByteWriter{trailer}.u32(m_adler);
  if (m_framing == Framing::Gzip) ByteWriter{trailer}.u32le(m_crc.endStream()).u32le(m_size);
  return trailer;
}

FramedDeflater::FramedDeflater(Framing framing, int level, const GzipHeader& header)
    : m_deflater{level}, m_trailer{framing} {
  ByteWriter out{m_unwrittenHeader};
  if (framing == Framing::Zlib) out.u16(zlibHeader);
  if (framing == Framing::Gzip) writeGzipHeader(header, out);
}

void FramedDeflater::write(ByteView bytes, DataBuffer& out) {
  // `exchange` leaves the header empty, so it goes out once; if `takeHeader` took it before,
  // nothing is added here.
  out.append(std::exchange(m_unwrittenHeader, {}));
  m_trailer.update(bytes);
  m_deflater.write(bytes, out);
}

void FramedDeflater::flush(DataBuffer& out) {
  write({}, out);
  m_deflater.flush(out);
}

void FramedDeflater::finish(DataBuffer& out) {
  finish(out, out);
}

void FramedDeflater::finish(DataBuffer& out, DataBuffer& trailer) {
  // Sends the header even if no data was ever written.
  write({}, out);
  m_deflater.finish(out);
  trailer.append(m_trailer.bytes());
}

bool FramedInflater::write(ByteView bytes, const ByteSink& sink, LogBase& log) {
  bool ok = true;
  while (ok && !bytes.empty() && m_state != State::Ended) {
    switch (m_state) {
      case State::Header: ok = readHeader(bytes, log); break;
      case State::Body: ok = readBody(bytes, sink, log); break;
      default: ok = readTrailer(bytes, log);
    }
  }
  return ok;
}

bool FramedInflater::finish(LogBase& log) const {
  if (m_state == State::Ended) return true;
  if (m_state != State::Header || m_framing != Framing::Gzip)
    return log.fail("The compressed data ends too soon.");

  // Nothing, or a byte, after a member is the end of the file; else the header of the next is cut short.
  if (m_firstHeader && m_held.size() < sizeof gzipMagic) return true;
  // What is held did not make a whole header, so reading it again gives the reason for the log.
  ByteReader in{m_held};
  GzipHeader header;
  return log.fail(readGzipHeader(in, header).problem);
}

bool FramedInflater::readHeader(ByteView& bytes, LogBase& log) {
  const size_t heldBefore = m_held.size();
  // Each retry reads the held header from its start, so the pieces grow with what is held (64
  // bytes, then 128, then 256) and a long name costs few retries.
  const ByteView piece = bytes.first(std::min(bytes.size(), heldBefore + 64));
  m_held.append(piece);

  ByteReader in{m_held};
  GzipHeader header;
  if (m_framing == Framing::Zlib && !readZlibHeader(in)) return log.fail("The zlib header is not valid.");
  if (m_framing == Framing::Gzip) {
    const HeaderCheck check = readGzipHeader(in, header);
    if (check.status == HeaderCheck::Status::Invalid) {
      // After the first member, bytes that begin no member end the stream, but a right ID with a
      // wrong method or flags is a damaged member and fails.
      const bool isMember = ByteReader{m_held}.u16() == gzipMagic;
      if (m_firstHeader && !isMember) {
        m_state = State::Ended;
        return true;
      }
      if (!isMember) log.logDataHex("initialBytes", m_held.view().first(std::min<size_t>(m_held.size(), 10)));
      return log.fail(check.problem);
    }
  }

  if (!in.ok()) {
    bytes = bytes.subspan(piece.size());
    return m_held.size() <= longestGzipHeader || log.fail("The gzip header is too long.");
  }

  if (m_framing == Framing::Gzip && !m_firstHeader) m_firstHeader = std::move(header);
  // The `heldBefore` bytes came from earlier calls and are not in `bytes`: with 6 held and a
  // header of 10, 4 are consumed here. For raw data the reader has not moved, so nothing is.
  bytes = bytes.subspan(in.position() - heldBefore);
  m_held.clear();
  m_state = State::Body;
  return true;
}

bool FramedInflater::readBody(ByteView& bytes, const ByteSink& sink, LogBase& log) {
  const auto checked = [&](ByteView decoded) {
    m_trailer.update(decoded);
    return sink(decoded);
  };
  if (!m_inflater.write(bytes, checked, log)) return false;

  // Once the deflate data has ended, this is where the trailer starts, and the loop in `write`
  // goes on from it.
  bytes = m_inflater.leftover();
  if (m_inflater.finished()) m_state = m_framing == Framing::Raw ? State::Ended : State::Trailer;
  return true;
}

bool FramedInflater::readTrailer(ByteView& bytes, LogBase& log) {
  const DataBuffer expected = m_trailer.bytes();
  // Takes only what is missing, so a following member keeps its bytes: with 3 of 8 held, at most
  // 5.
  const ByteView piece = bytes.first(std::min(bytes.size(), expected.size() - m_held.size()));
  m_held.append(piece);
  bytes = bytes.subspan(piece.size());
  if (m_held.size() < expected.size()) return true;
  if (m_held != expected) {
    return log.fail(m_framing == Framing::Zlib ? "Computed and received Adler checksums do NOT match."
                                               : "The checksum or length of the decompressed data is wrong.");
  }

  m_held.clear();
  // The next member has a stream, checksum and length of its own.
  m_inflater = Inflater{};
  m_trailer = FrameTrailer{m_framing};
  m_state = m_framing == Framing::Gzip ? State::Header : State::Ended;
  return true;
}

DataBuffer deflateBytes(ByteView bytes, Framing framing, int level) {
  DataBuffer out;
  FramedDeflater deflater{framing, level};
  deflater.write(bytes, out);
  deflater.finish(out);
  return out;
}

std::optional<DataBuffer> inflateBytes(ByteView bytes, Framing framing, size_t maxSize, LogBase& log) {
  DataBuffer out;
  const auto collect = [&](ByteView decoded) -> bool {
    // `out` never grows past `maxSize`, so the subtraction cannot wrap, while a sum of the sizes
    // could.
    if (decoded.size() > maxSize - out.size()) return log.fail("The decompressed data is too large.");
    out.append(decoded);
    return true;
  };

  FramedInflater inflater{framing};
  if (!inflater.write(bytes, collect, log) || !inflater.finish(log)) return std::nullopt;
  return out;
}

}  // namespace quorvan
