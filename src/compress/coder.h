#pragma once

#include "files/io/data_source.h"
#include "files/io/output.h"

namespace quorvan {

// One direction of a codec, for one stream that arrives in pieces cut anywhere. After a failure, and after
// `finish`, the object is of no further use.
class Coder {
public:
  Coder() = default;
  Coder(const Coder&) = delete;
  Coder& operator=(const Coder&) = delete;
  virtual ~Coder() = default;

  // Takes all the bytes, and writes whatever is ready.
  [[nodiscard]] virtual bool write(ByteView bytes, _qvOutput& output, _qvIoParams& io, LogBase& log) = 0;

  // Writes the rest. A decoder fails unless its stream has come to an end.
  [[nodiscard]] virtual bool finish(_qvOutput& output, _qvIoParams& io, LogBase& log) = 0;

  // The whole stream: all that is left in the source.
  [[nodiscard]] virtual bool run(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
    return source.forEachChunk([&](ByteView chunk) { return write(chunk, output, io, log); }, io, log) &&
           finish(output, io, log);
  }
};

}  // namespace quorvan
