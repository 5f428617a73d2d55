#include "mime/dot_stuffer.h"

#include <cstring>

namespace quorvan {

void DotStuffer::feed(std::string_view piece, std::string& out) {
  // An empty piece may have no memory at all, which memchr must not be given.
  if (piece.empty()) return;
  const char* at = piece.data();
  const char* const end = at + piece.size();
  // The next CR and LF at or after `at`, found once each and looked for again only when passed.
  const auto next = [&](char c) {
    const void* found = std::memchr(at, c, end - at);
    return found ? static_cast<const char*>(found) : end;
  };
  const char* cr = next('\r');
  const char* lf = next('\n');
  while (at != end) {
    if (m_pendingCr) {
      m_pendingCr = false;
      out += "\r\n";
      m_atLineStart = true;
      if (*at == '\n' && ++at == end) break;
    }
    if (m_atLineStart) {
      m_atLineStart = false;
      if (*at == '.') out += '.';
    }
    if (cr < at) cr = next('\r');
    if (lf < at) lf = next('\n');
    const char* const lineEnd = cr < lf ? cr : lf;
    out.append(at, lineEnd);
    if (lineEnd == end) break;
    at = lineEnd + 1;
    if (*lineEnd == '\r') {
      // A CR at the end of the piece may be the first half of a CR LF.
      m_pendingCr = true;
      continue;
    }
    out += "\r\n";
    m_atLineStart = true;
  }
}

void DotStuffer::finish(std::string& out) {
  if (!m_pendingCr) return;
  m_pendingCr = false;
  out += "\r\n";
  m_atLineStart = true;
}

}  // namespace quorvan
