#pragma once

#include "compress/deflate/deflate.h"
#include "files/io/buffered_source.h"
#include "files/io/output.h"

// Gzip files (RFC 1952).
namespace quorvan {

// Writes one member.
[[nodiscard]] bool gzipSource(_qvDataSource& source, _qvOutput& output, int level, const GzipHeader& header,
                              _qvIoParams& io, LogBase& log);

// Replaces the gzip data that begins `startOffset` bytes into a file by what it decodes to, and keeps the
// bytes before it. The result is staged beside the file, so a failure leaves the file as it was.
[[nodiscard]] bool inPlaceUnGzipFile(std::string_view path, uint64_t startOffset, LogBase& log,
                                     ProgressMonitor* monitor);

// Reads a file as tolerantly as archives in the wild require: it passes over whatever lies before, between
// and after the members, and takes ".Z" data in place of one. Every checksum and length must be right.
class GzipReader {
public:
  GzipReader(BufferedSource& source, _qvIoParams& io, LogBase& log)
      : m_source{source}, m_io{io}, m_log{log} {}

  // The two halves of `readAll`, for a caller who chooses the output by the header.
  [[nodiscard]] bool readFirstHeader();
  [[nodiscard]] bool readMembers(_qvOutput& output);

  [[nodiscard]] bool readAll(_qvOutput& output) { return readFirstHeader() && readMembers(output); }

  // The last one read. ".Z" data has none.
  const std::optional<GzipHeader>& header() const { return m_header; }

private:
  enum class Member { None, Gzip, Lzw, Zip };

  Member scanForMember();
  bool readHeader();
  bool readExactly(MutableBytes field) { return m_source.readBytes(field) == field.size(); }
  bool readText(std::string& text, std::string_view tag);
  bool readBody(_qvOutput& output);

  BufferedSource& m_source;
  _qvIoParams& m_io;
  LogBase& m_log;
  Member m_member = Member::None;
  bool m_isFirstMember = true;
  std::optional<GzipHeader> m_header;
};

}  // namespace quorvan
