// FETCH responses with BODYSTRUCTURE, as a server may send them: the summary, the part tree and the header
// block that a header bundle gets from them.

#include "core/log_base.h"
#include "mail/imap/imap_pseudo_fields.h"
#include "mail/imap/imap_summary.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text{reinterpret_cast<const char*>(data), size};
  LogNull log;
  std::optional<FetchItems> items = parseFetch(text);
  if (!items) {
    // The bare structure, without the FETCH around it.
    const std::optional<std::vector<ImapValue>> values = tokenizeImap(text);
    if (!values || values->empty()) return 0;
    ImapMsgSummary summary;
    (void)parseBodyStructure(values->front(), summary, log);
    // A message of one part is its part 1 (RFC 3501, section 6.4.5), which the tree holds as its top.
    const bool onePart = summary.parts.size() == 1;
    for (const ImapAttachment& a : summary.attachments) {
      if (!summary.findPartByNumber(a.partNumber) && !(onePart && a.partNumber == "1")) __builtin_trap();
    }
    return 0;
  }
  ImapMsgSummary summary;
  (void)summaryFromFetch(*items, summary, log);
  // Our fields always stand in the header, before the blank line that ends it.
  const std::string header = headerWithPseudoFields(summary);
  const size_t end = header.find("\r\n\r\n");
  const size_t uid = header.find("qvx-imap-uid: ");
  if (end == std::string::npos || uid == std::string::npos || uid > end) __builtin_trap();
  return 0;
}
