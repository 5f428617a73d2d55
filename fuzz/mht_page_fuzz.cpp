// The page rewriting of the web archive converter, with nothing to fetch, in both output modes. Every tag
// the pass writes again must read back.

#include <cstdlib>

#include "core/log_base.h"
#include "webdocs/mht/html_tag.h"
#include "webdocs/mht/mhtml.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = asText(ByteView{data, size});
  LogNull log;

  for (const bool mht : {true, false}) {
    MhtOptions options;
    options.mht = mht;
    options.useCids = !mht;
    Mhtml engine{options, nullptr, log};
    std::string out;
    (void)engine.convertHtml(input, "http://example.com/dir/", out);

    Mhtml local{options, nullptr, log};
    Mhtml::Document doc;
    doc.baseDir = "/nonexistent";
    std::string html{input};
    local.rewriteHtml(html, doc);
  }

  const size_t end = findTagEnd(input, 0);
  if (end != std::string_view::npos && !input.empty() && input.front() == '<') {
    if (const auto tag = HtmlTag::parse(input.substr(0, end + 1))) {
      const std::string rendered = tag->render();
      const auto again = HtmlTag::parse(rendered);
      if (!again || again->render() != rendered) std::abort();
    }
  }
  return 0;
}
