#include "net/http/request_body.h"

#include "core/log_base.h"
#include "core/string_ops.h"
#include "files/fs/file_sys.h"
#include "files/io/file_source.h"
#include "mime/content_types.h"

namespace quorvan {

RequestBody::Piece& RequestBody::openPiece() {
  if (m_pieces.empty() || !m_pieces.back().bytes.empty() || !m_pieces.back().fileBytes.empty() ||
      m_pieces.back().count != 0)
    m_pieces.emplace_back();
  return m_pieces.back();
}

void RequestBody::addText(std::string_view text) {
  openPiece().text += text;
  m_size += text.size();
}

void RequestBody::addBytes(ByteView bytes) {
  openPiece().bytes = bytes;
  m_size += bytes.size();
}

bool RequestBody::addFile(std::string_view path, uint64_t offset, uint64_t count, LogBase& log) {
  // The body's length is given before it, so the file's length is measured: the system's may be wrong (a
  // file of /proc claims 0 bytes), and a file that it could not be trusted for is read now, whole.
  _qvFileDataSource file;
  if (!file.openDataSourceFile(path, log)) return log.fail("Failed to open source file", "filename", path);
  const std::optional<uint64_t> fileSize = file.measureSize(log);
  if (!fileSize) return log.fail("Failed to open source file", "filename", path);
  if (offset > *fileSize || count > *fileSize - offset)
    return log.fail("The file ends before the range that is to be sent.", "filename", path);

  Piece& piece = openPiece();
  if (*fileSize < _qvDataSource::chunkSize) {
    _qvIoParams io;
    const uint64_t wanted = count != 0 ? count : *fileSize - offset;
    const MutableBytes room = piece.fileBytes.extend(static_cast<size_t>(wanted));
    const std::optional<size_t> read =
        file.seekAbsolute(offset, log) ? file.readFully(room, io, log) : std::nullopt;
    if (!read || *read != room.size()) return log.fail("Failed to read source file", "filename", path);
    m_size += wanted;
    return true;
  }
  piece.path = path;
  piece.fileSize = *fileSize;
  piece.offset = offset;
  piece.count = count != 0 ? count : *fileSize - offset;
  m_size += piece.count;
  return true;
}

void RequestBody::addBody(RequestBody other) {
  for (Piece& piece : other.m_pieces) {
    Piece& last = openPiece();
    piece.text = std::move(last.text) + piece.text;
    last = std::move(piece);
  }
  m_size += other.m_size;
}

bool RequestBody::forEachChunk(const Consumer& consume, _qvIoParams& io, LogBase& log) const {
  for (const Piece& piece : m_pieces) {
    if (!piece.text.empty() && !consume(asBytes(piece.text), false)) return false;
    if (!piece.bytes.empty() && !consume(piece.bytes, false)) return false;
    if (!piece.fileBytes.empty() && !consume(piece.fileBytes.view(), true)) return false;
    if (piece.count != 0 && !readFile(piece, consume, io, log)) return false;
  }
  return true;
}

// The file is sent as it stands while it is read: one whose size is not the one the body was planned
// with, or that is written while it is sent, fails before its last bytes go, so the server never takes a
// complete body of other bytes than the file held.
bool RequestBody::readFile(const Piece& piece, const Consumer& consume, _qvIoParams& io, LogBase& log) {
  _qvFileDataSource file;
  if (!file.openDataSourceFile(piece.path, log))
    return log.fail("Failed to open source file", "filename", piece.path);
  const std::optional<uint64_t> size = file.measureSize(log);
  if (!size) return log.fail("Failed to open source file", "filename", piece.path);
  if (*size != piece.fileSize) {
    log.logDataLong("plannedSize", static_cast<int64_t>(piece.fileSize));
    log.logDataLong("size", static_cast<int64_t>(*size));
    return log.fail("The file changed its size.", "filename", piece.path);
  }
  if (!file.seekAbsolute(piece.offset, log))
    return log.fail("Failed to open source file", "filename", piece.path);

  for (uint64_t left = piece.count; left != 0;) {
    const auto chunk = file.nextChunk(std::min<uint64_t>(left, _qvDataSource::chunkSize), io, log);
    if (!chunk) return log.fail("Failed to copy file data to output.");
    if (chunk->empty()) return log.fail("The file ended early.", "filename", piece.path);
    left -= chunk->size();
    if (left == 0 && !file.keptItsSize(*size, log))
      return log.fail("The file changed while it was sent.", "filename", piece.path);
    if (!consume(*chunk, true)) return false;
  }
  return true;
}

std::string escapeFormDataName(std::string_view name) {
  std::string escaped{name};
  replaceAllOccurrences(escaped, "\"", "%22");
  replaceAllOccurrences(escaped, "\r", "%0D");
  replaceAllOccurrences(escaped, "\n", "%0A");
  return escaped;
}

std::string_view contentTypeOfFile(std::string_view filename) {
  const auto halves = separateAtLast(filename, ".");
  return contentTypeForExtension(halves ? halves->after : "");
}

}  // namespace quorvan
