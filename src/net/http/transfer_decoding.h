// Undoing the transfer codings of a response (RFC 9112 section 7), beyond the chunked coding that frames it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "compress/deflate/deflate.h"

namespace quorvan {

// The size at the start of a chunk-size line: hexadecimal, with chunk extensions after a ';' ignored.
std::optional<uint32_t> parseChunkSize(std::string_view line);

// Decodes the chunked coding from bytes pushed in pieces, for a body in which chunked is not the final coding
// and so does not frame it. Trailer fields are read and dropped.
class ChunkDecoder {
public:
  [[nodiscard]] bool write(ByteView bytes, const ByteSink& sink, LogBase& log);

  // Fails unless the last chunk and its trailer have come.
  [[nodiscard]] bool finish(LogBase& log) const;

private:
  enum class State { SizeLine, Data, DataEnd, Trailer, Ended };

  bool takeLine(LogBase& log);

  State m_state = State::SizeLine;
  std::string m_line;
  uint32_t m_remaining = 0;
};

// The codings of a body in the order in which they were applied; each is undone in the reverse order, as the
// bytes arrive. Knows gzip, deflate (zlib's format) and chunked.
class TransferDecoder {
public:
  // False, with a log line, for a coding that this client cannot undo.
  [[nodiscard]] bool begin(std::span<const std::string> codings, LogBase& log);
  bool empty() const { return m_stages.empty(); }

  [[nodiscard]] bool write(ByteView bytes, const ByteSink& sink, LogBase& log);
  [[nodiscard]] bool finish(LogBase& log) const;

private:
  using Stage = std::variant<FramedInflater, ChunkDecoder>;

  bool pass(size_t stage, ByteView bytes, const ByteSink& sink, LogBase& log);

  std::vector<Stage> m_stages;  // the outermost coding first
};

}  // namespace quorvan
