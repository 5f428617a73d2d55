/*
 * Writes one gzip member from a source, and decodes files of members, in place or to a given
 * output. Reading alternates between a scan for two signature bytes and the parts behind them:
 * header, deflate body, trailer. `m_member` carries the last scan's result from `readFirstHeader`
 * to `readMembers`, so the header must be read first. The parts share one buffered source, and
 * each must leave it exactly where the next begins.
 */
#include "compress/gzip/gzip.h"

#include <array>

#include "compress/deflate/deflate_coders.h"
#include "compress/deflate/gzip_format.h"
#include "compress/lzw/lzw.h"
#include "core/byte_reader.h"
#include "core/log_base.h"
#include "core/windows1252.h"
#include "files/io/file_output.h"
#include "files/io/file_source.h"

namespace quorvan {

using namespace gzip;

bool gzipSource(_qvDataSource& source, _qvOutput& output, int level, const GzipHeader& header,
                _qvIoParams& io, LogBase& log) {
  // The format stores this length in two bytes.
  if (header.extra.size() > UINT16_MAX) return log.fail("The extra data is longer than 65,535 bytes.");
  if (header.modificationTime == 0 && log.isVerbose())
    log.logInfo("Not including file last-mod time in Gzip");

  DeflateEncoder encoder{Framing::Gzip, level, header};
  if (!encoder.writeHeader(output, io, log)) return log.fail("Failed to write gzip header to output");
  return encoder.run(source, output, io, log) || log.fail("Failed to deflate to output");
}

bool inPlaceUnGzipFile(std::string_view path, uint64_t startOffset, LogBase& log, ProgressMonitor* monitor) {
  LogContextExitor context{log, "inPlaceUnGzipFile"};
  _qvFileDataSource source;
  if (!source.openDataSourceFile(path, log)) return false;

  OutputFile output;
  if (!output.create(path, log)) return log.fail("Failed to open temp file for ungzip.");

  _qvIoParams io{monitor};
  if (startOffset != 0) {
    log.logDataLong("gzBeginIndex", static_cast<int64_t>(startOffset));
    // The copy leaves the source at `startOffset`, where the buffered reader then takes over.
    if (!source.copyNToOutput(output, startOffset, io, log)) return log.fail("Failed to unGzip output file");
  }

  {
    LogContextExitor reading{log, "unGzipSource"};
    BufferedSource buffered{source, io, log};
    if (!GzipReader{buffered, io, log}.readAll(output)) return log.fail("Failed to unGzip output file");
  }
  // The source and the destination have the same path, so the source is closed before `commit`
  // puts the new file there.
  source.closeFile();
  return output.commit(log) || log.fail("Failed to move temp file to destination", "destFile", path);
}

bool GzipReader::readFirstHeader() {
  m_member = scanForMember();
  if (m_member == Member::None) return m_log.fail("Failed to get 1st gzip signature bytes");
  if (m_member == Member::Zip) return m_log.fail("This is a zip archive, not a GZIP.");
  // ".Z" data has no gzip header to read, so finding it is a success and `m_header` stays empty.
  return m_member == Member::Lzw || readHeader();
}

bool GzipReader::readMembers(_qvOutput& output) {
  while (m_member == Member::Gzip) {
    if (!readBody(output)) return false;

    m_member = scanForMember();
    if (m_member == Member::Gzip && !readHeader()) return false;
  }

  // The scan has already consumed the two magic bytes, so the LZW decoder is told not to expect
  // them.
  if (m_member == Member::Lzw)
    return QuorvanLzw::lzwDecompress(m_source, output, QuorvanLzw::Magic::Absent, m_io, m_log);
  // Finding no further member is the normal end, but a failed read also ends the scan, so the two
  // are told apart here.
  return !m_source.failed();
}

GzipReader::Member GzipReader::scanForMember() {
  constexpr uint16_t zipMagic = 0x504B;

  uint16_t lastTwo = 0;
  for (int byte; (byte = m_source.getByte()) != BufferedSource::endOfData;) {
    // The cast drops the older byte, so a signature is found at any alignment: 00 1F 8B gives
    // 001F, then 1F8B.
    lastTwo = static_cast<uint16_t>(lastTwo << 8 | byte);
    if (lastTwo == gzipMagic) return Member::Gzip;
    if (lastTwo == loadBe16(QuorvanLzw::magicBytes)) return Member::Lzw;
    // Counts only as the first two bytes read. Later the same pair is passed over like other
    // foreign bytes.
    if (lastTwo == zipMagic && m_source.consumed() == sizeof zipMagic) return Member::Zip;
  }
  return Member::None;
}

bool GzipReader::readHeader() {
  // The scan took the two signature bytes. Of the eight that follow, the last two are not looked
  // at.
  std::array<uint8_t, 8> fixedPart;
  if (!readExactly(fixedPart)) return m_log.fail("Failed to get gzip signature");

  ByteReader in{fixedPart};
  const uint8_t method = in.u8();
  const uint8_t flags = in.u8();
  if (method != deflateMethod)
    return m_log.fail("Invalid GZip compression method", "compressionMethod", method);
  // RFC 1952 has a reader refuse the reserved flags, as gzip does: what they mark it cannot read.
  if (flags & reservedFlags) return m_log.fail("The gzip header sets a reserved flag.", "flags", flags);

  m_header = GzipHeader{.modificationTime = in.u32le()};
  std::array<uint8_t, 2> word;
  if (flags & hasExtra) {
    if (!readExactly(word)) return m_log.fail("Failed to get extra length");
    m_header->extra.resize(loadLe16(word.data()));
    if (!readExactly(m_header->extra)) return m_log.fail("Failed to get extra data");
  }
  if (flags & hasName && !readText(m_header->name, "Filename")) return m_log.fail("Failed to get filename");
  if (flags & hasComment && !readText(m_header->comment, "Comment"))
    return m_log.fail("Failed to get comment");
  if (flags & hasHeaderCrc && !readExactly(word)) return m_log.fail("Failed to get CRC");
  return true;
}

// Only the first member's texts are logged: a file may have millions.
bool GzipReader::readText(std::string& text, std::string_view tag) {
  for (int byte; (byte = m_source.getByte()) != 0;) {
    // The end must be caught before the cast, which would turn it into an ordinary byte. The limit
    // bounds the memory that an unterminated text can take.
    if (byte == BufferedSource::endOfData || text.size() == longestGzipHeader) return false;
    text += static_cast<char>(byte);
  }

  if (m_isFirstMember) m_log.logData(tag, ansiToUtf8(text));
  return true;
}

bool GzipReader::readBody(_qvOutput& output) {
  m_isFirstMember = false;

  FrameTrailer trailer{Framing::Gzip};
  // All decoded bytes pass through here, so the trailer is computed over exactly what goes to the
  // output.
  const ByteSink sink = [&](ByteView decoded) {
    trailer.update(decoded);
    return output.writeBytes(decoded, m_io, m_log);
  };

  for (Inflater inflater; !inflater.finished();) {
    const ByteView piece = m_source.peek();
    if (piece.empty() || !inflater.write(piece, sink, m_log)) return m_log.fail("Failed to inflate");
    // The last piece may reach into the trailer and the next member. With 1,000 bytes peeked and
    // 300 left over, 700 are consumed, and the trailer is read next.
    m_source.consume(piece.size() - (inflater.finished() ? inflater.leftover().size() : 0));
  }

  // A member that the file ends right after has all its blocks, but nothing to check them by: it is not
  // taken, as gzip itself does not take it.
  if (m_source.atEnd() && !m_source.failed())
    return m_log.fail("End of stream encountered prior to CRC32 and ISIZE.");

  std::array<uint8_t, 8> stored;
  if (const size_t received = m_source.readBytes(stored); received < stored.size())
    return m_log.fail("Failed to get CRC32 and ISIZE", "nReceived", static_cast<int64_t>(received));
  return equalBytes(stored, trailer.bytes()) ||
         m_log.fail("The checksum or length of the decompressed data is wrong.");
}

}  // namespace quorvan
