// The listings of FTP servers: MLSD, NLST and every LIST format, as the format detector meets them.

#include <algorithm>
#include <cstdlib>

#include "core/log_base.h"
#include "transfer/ftp/ftp_listing.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = asText(ByteView{data, size});
  LogNull log;
  FtpListContext context;
  context.testMode = size % 2 == 0;
  context.pattern = size % 3 == 0 ? "*.txt" : "*";

  FtpListing listing;
  parseListListing(text, context, listing, false, log);
  parseMlsdListing(text, listing, log);
  parseNlstListing(text, listing, log);

  // Every entry can be found again by its name, also after the matching done for a server that drops the
  // pattern.
  for (const FtpEntry& entry : listing.entries()) {
    if (listing.find(entry.name) < 0) std::abort();
  }
  if (size % 5 == 0) {
    // The first line is the pattern, with its sets, ranges and escapes, open or not.
    const std::string_view pattern = text.substr(0, std::min(text.find('\n'), text.size()));
    const size_t before = listing.entries().size();
    keepMatching(listing, size % 10 == 0 ? "sub" : "", size % 3 == 0 ? "*.txt" : pattern);
    if (listing.entries().size() > before) std::abort();
    for (const FtpEntry& entry : listing.entries()) {
      if (listing.find(entry.name) < 0) std::abort();
    }
  }
  if (size % 5 == 1) {
    // The first line is a pattern whose folder part may hold wildcards: what is left under one of its
    // wildcard levels is never "." or "..".
    const std::string_view pattern = text.substr(0, std::min(text.find('\n'), text.size()));
    const size_t before = listing.entries().size();
    leaveDotFolders(listing, pattern);
    if (listing.entries().size() > before) std::abort();
    for (const FtpEntry& entry : listing.entries()) {
      if (listing.find(entry.name) < 0) std::abort();
      std::string_view rest = pattern, name = entry.name;
      for (size_t p, n; (p = rest.find('/')) != rest.npos && (n = name.find('/')) != name.npos;) {
        const std::string_view level = name.substr(0, n);
        if (ftpHasWildcard(rest.substr(0, p)) && (level == "." || level == "..")) std::abort();
        rest.remove_prefix(p + 1);
        name.remove_prefix(n + 1);
      }
    }
  }
  return 0;
}
