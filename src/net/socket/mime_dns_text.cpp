// The TXT lookup of the raw MIME header operations, which live below the network floor.
#include "mime/mime_parser.h"
#include "net/socket/dns_records.h"
#include "net/socket/socket_params.h"

namespace quorvan {

std::optional<std::string> MimeParser::dnsTxtLookup(std::string_view domain, ProgressMonitor* monitor,
                                                    LogBase& log) {
  SocketParams sp{monitor};
  return getDnsText(domain, sp, log);
}

}  // namespace quorvan
