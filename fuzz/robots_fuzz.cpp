// robots.txt, and the links that the spider takes from a page.

#include <cstdlib>
#include <unordered_set>

#include "webdocs/spider/cls_spider.h"
#include "webdocs/spider/robots_rules.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text{reinterpret_cast<const char*>(data), size};

  // A path that lies under a forbidden one is forbidden too.
  const RobotsRules rules{text};
  const std::string_view path = text.substr(0, std::min<size_t>(text.size(), 16));
  if (rules.disallows(path, "QvFuzz") && !rules.disallows(std::string{path} + "/more", "QvFuzz"))
    std::abort();

  // Each link once, and none that could change a request line.
  ClsSpider spider;
  spider.Initialize("http://example.com/");
  LogNull quiet;
  std::unordered_set<std::string> seen;
  for (const std::string& link : spider.collectHyperlinks(text, quiet)) {
    if (!seen.insert(link).second || link.empty()) std::abort();
    for (const char c : link) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
    }
    (void)spider.isOutboundUrl(ClsSpider::getFullUrl(link, "http://example.com/a/b"));
    (void)ClsSpider::isSkippedUrl(link);
  }
  return 0;
}
