// Outputs that stand between a data connection and the caller's output.
#pragma once

#include "compress/deflate/deflate.h"
#include "files/io/output.h"

namespace quorvan {

// Line ends of ASCII-mode downloads: 1 CRLF, 2 LF, 3 CR. The conversion treats all writes as one stream, so
// that a CR at the end of one write and an LF at the start of the next make one line end.
class OutputPipeCrlf final : public _qvOutput {
public:
  OutputPipeCrlf(_qvOutput& next, int mode) : m_next{next}, m_mode{mode} {}

  // Writes what the last write held back.
  [[nodiscard]] bool finish(_qvIoParams& io, LogBase& log);

private:
  bool _writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) override;

  _qvOutput& m_next;
  int m_mode;
  bool m_afterCr = false;
};

// Inflates a zlib stream (RFC 1950), as MODE Z sends it, into the next output.
class InflatingOutput final : public _qvOutput {
public:
  explicit InflatingOutput(_qvOutput& next) : m_next{next} {}

  // Fails unless the stream ended with its Adler-32 checked.
  [[nodiscard]] bool finish(LogBase& log) const { return m_inflater.finish(log); }

private:
  bool _writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) override;

  _qvOutput& m_next;
  FramedInflater m_inflater{Framing::Zlib};
};

}  // namespace quorvan
