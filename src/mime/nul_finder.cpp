/*
 * Scans message pieces for the first NUL while rebuilding lines across piece borders, so the log
 * can give the NUL's offset and the Content-Type line last completed before it.
 */
#include "mime/nul_finder.h"

#include "core/ascii.h"
#include "core/log_base.h"

namespace quorvan {

namespace {

// A Content-Type field longer than this is named by its start.
constexpr size_t kLineBound = 200;

}  // namespace

bool NulFinder::feed(std::string_view piece) {
  if (m_found) return false;
  const size_t nul = piece.find('\0');
  // Without a NUL the count is npos, which keeps the whole piece.
  const std::string_view clean = piece.substr(0, nul);
  for (size_t at = 0; at < clean.size();) {
    const size_t end = clean.find('\n', at);
    const std::string_view segment = clean.substr(at, end == std::string_view::npos ? end : end - at);
    // Bytes past the bound are dropped, but the scan still runs to the line's LF, so the next line
    // starts clean.
    if (m_line.size() < kLineBound) m_line.append(segment.substr(0, kLineBound - m_line.size()));
    // An unfinished line stays in m_line for the next piece to continue.
    if (end == std::string_view::npos) break;
    std::string_view line{m_line};
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() >= 13 && equalsIgnoreCase(line.substr(0, 13), "Content-Type:"))
      m_contentType = trimmed(line.substr(13));
    m_line.clear();
    at = end + 1;
  }
  // Adds up over pieces: "ab\n" then "c\0d" gives 3 + 1 = 4, the NUL's zero-based offset.
  m_offset += clean.size();
  if (nul == std::string_view::npos) return true;
  m_found = true;
  return false;
}

void NulFinder::report(std::string_view what, LogBase& log) const {
  log.logDataLong("nulAtOffset", static_cast<int64_t>(m_offset));
  log.logData("inPartOfType", m_contentType.empty()
                                  ? std::string_view{"(the top header or a part without a Content-Type)"}
                                  : std::string_view{m_contentType});
  (void)log.fail(what);
}

bool NulFinder::refuses(std::string_view mime, std::string_view what, LogBase& log) {
  if (mime.find('\0') == std::string_view::npos) return false;
  NulFinder finder;
  (void)finder.feed(mime);
  finder.report(what, log);
  return true;
}

}  // namespace quorvan
