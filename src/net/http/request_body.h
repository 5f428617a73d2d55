#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/data_buffer.h"
#include "files/io/io_params.h"

namespace quorvan {

// The plan of a request body: text, borrowed bytes and ranges of files, one after another. Its size is fixed
// when it is made, so the Content-Length is always what is sent.
class RequestBody {
public:
  using Consumer = std::function<bool(ByteView chunk, bool isFromFile)>;

  void addText(std::string_view text);

  // The bytes must outlive this object.
  void addBytes(ByteView bytes);

  // A `count` of 0 means all the rest. Fails when the file does not have the bytes.
  [[nodiscard]] bool addFile(std::string_view path, uint64_t offset, uint64_t count, LogBase& log);

  void addBody(RequestBody other);

  uint64_t size() const { return m_size; }

  // Fails when the consumer does, or when a file no longer has the size it was planned with or is written
  // while it is read; then before the file's last chunk is given.
  [[nodiscard]] bool forEachChunk(const Consumer& consume, _qvIoParams& io, LogBase& log) const;

private:
  // Text, followed by bytes or by a range of a file.
  struct Piece {
    std::string text;
    ByteView bytes;
    // A file whose system size could not be trusted, read when it was added.
    DataBuffer fileBytes;
    std::string path;
    uint64_t offset = 0;
    uint64_t count = 0;
    // The file's size when it was measured, which it must have while it is sent.
    uint64_t fileSize = 0;
  };

  Piece& openPiece();
  static bool readFile(const Piece& piece, const Consumer& consume, _qvIoParams& io, LogBase& log);

  std::vector<Piece> m_pieces;
  uint64_t m_size = 0;
};

// A name or file name between the quotes of a Content-Disposition field, as browsers write it.
std::string escapeFormDataName(std::string_view name);

// By the extension; "application/octet-stream" for one that is not known.
std::string_view contentTypeOfFile(std::string_view filename);

}  // namespace quorvan
