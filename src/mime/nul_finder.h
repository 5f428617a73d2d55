#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

class LogBase;

// Looks for a NUL in a message as it is written, fed in pieces of any size. SMTP DATA may carry none (RFC
// 5321, section 4.1.1.4; only BDAT with BINARYMIME could), nor may an IMAP APPEND literal (RFC 3501,
// section 4.3; only literal8 with BINARY could), so the senders refuse a message that holds one before a byte
// of it goes out. It keeps where the first NUL stands and the last Content-Type field written before it: the
// part, or the attached message, that holds it.
class NulFinder {
public:
  // False once a NUL was found; what is fed after it is not read.
  bool feed(std::string_view piece);

  bool found() const { return m_found; }

  // Logs where the NUL stands, and `what` as the error.
  void report(std::string_view what, LogBase& log) const;

  // Whether `mime` holds a NUL; if so it is reported as `report` does.
  static bool refuses(std::string_view mime, std::string_view what, LogBase& log);

private:
  bool m_found = false;
  uint64_t m_offset = 0;
  // The line being read, up to a bound, and the last Content-Type field among those read.
  std::string m_line;
  std::string m_contentType;
};

}  // namespace quorvan
