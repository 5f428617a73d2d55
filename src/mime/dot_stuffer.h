#pragma once

#include <string>
#include <string_view>

namespace quorvan {

// Turns a message into SMTP DATA. A dot at the start of any line, the first included, is doubled (RFC 5321,
// section 4.5.2), and every line ends in CR LF: a bare CR or a bare LF becomes CR LF, since DATA may carry
// them only as a pair (section 2.3.8), and a server that took either alone as a line end could read the rest
// of the message as commands. It keeps its place across calls, so a message can be fed in pieces of any
// size, a CR LF split between two pieces included.
class DotStuffer {
public:
  void feed(std::string_view piece, std::string& out);

  // Completes a CR that ended the last piece; `out` then ends at the end of a line, or holds nothing new.
  void finish(std::string& out);

  // Whether what was fed, once finished, ends at the start of a line: nothing, or a complete line.
  bool atLineStart() const { return m_atLineStart || m_pendingCr; }

private:
  bool m_atLineStart = true;
  bool m_pendingCr = false;
};

}  // namespace quorvan
