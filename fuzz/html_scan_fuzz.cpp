// Scanning HTML as text: comments, hidden link targets and linked domains.

#include <algorithm>
#include <cstdlib>

#include "docmodel/html/html_scan.h"

using namespace quorvan;

namespace {

size_t markupCount(std::string_view text) {
  return static_cast<size_t>(
      std::ranges::count_if(text, [](char c) { return c == '<' || c == '>' || c == '"' || c == '\''; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html{reinterpret_cast<const char*>(data), size};

  // Decoding may never make markup that was not there.
  std::string decoded{html};
  _qvHtml::decodeUrlEscapes(decoded);
  if (markupCount(decoded) != markupCount(html) || decoded.size() > html.size()) std::abort();

  _qvHtml scan;
  scan.setHtml(html);
  std::vector<std::string> domains;
  scan.collectLinkedDomains(domains);
  std::vector<std::string> anchors;
  scan.getAnchorTargets(anchors);
  scan.getAnchorHrefs(anchors);
  scan.unSpamify();
  if (markupCount(scan.getHtmlSb()) > markupCount(html)) std::abort();
  scan.replaceMarkedSection("x", "y");
  scan.removeMarkedSection("x");
  return 0;
}
