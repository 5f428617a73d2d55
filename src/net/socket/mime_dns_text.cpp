// The TXT lookup of the raw MIME header operations, which live below the network floor.
#include "mime/mime_parser.h"
#include "net/socket/dns_records.h"

namespace quorvan {

std::optional<std::string> MimeParser::dnsTxtLookup(std::string_view domain, LogBase& log) {
  return getDnsText(domain, log);
}

}  // namespace quorvan
