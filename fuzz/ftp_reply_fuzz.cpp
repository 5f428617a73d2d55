// The control channel of an FTP server: replies line by line, and the addresses of PASV and EPSV.

#include <cstdlib>

#include "core/log_base.h"
#include "transfer/ftp/ftp_engine.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = asText(ByteView{data, size});
  LogNull log;

  FtpReplyReader reader;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // With no newline left, end is npos and substr takes the rest; otherwise the count keeps the
    // newline. For "220 a\n" at start 0, end is 5 and the line has 6 characters, so start moves to
    // 6.
    const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start + 1);
    const FtpReplyReader::Step step = reader.addLine(line, log);
    if (step != FtpReplyReader::Step::More) break;
    start += line.size();
  }
  // These bounds must hold even when the input ran out before the reply was complete.
  if (reader.status() < 0 || reader.status() > 999 || reader.text().size() > FtpReplyReader::maxReplySize)
    std::abort();

  if (const auto address = parsePasvReply(text, log)) {
    if (address->port < 0 || address->port > 65535) std::abort();
  }
  if (const auto port = parseEpsvReply(text, log)) {
    // Port 0 passes the PASV check above but not this one.
    if (*port <= 0 || *port > 65535) std::abort();
  }
  (void)isUnroutableIpv4(text);
  return 0;
}
