#include "webdocs/html/html_text_render.h"

#include <random>

#include "support/test_support.h"
#include "text/convert/code_page.h"
#include "webdocs/html/html_parse.h"

namespace quorvan::test {
namespace {

// Without a margin, the renderer grows the last line in place; taking the line back each time, as with a
// margin, must give the same text.
TEST(HtmlTextRender, GrowsALineAsTakingItBackWould) {
  constexpr std::string_view pieces[] = {
      "word ",
      " two  words",
      "\tx\r\n",
      "&nbsp;",
      "&nbsp;&nbsp;",
      "&nb",
      "sp;",
      "<a href=u>",
      "</a>",
      "<br>",
      "<li>",
      "</li>",
      "<ul>",
      "</ul>",
      "<p>",
      "<pre> a\n b </pre>",
      "<blockquote>",
      "</blockquote>",
      "é",
      "<span>",
      "</span>",
      "<hr>",
      "<td>",
      "<div>",
      "</div>",
      "  ",
  };
  _qvHtmlParse parser;
  parser.undropTagType("br");
  parser.put_Nbsp(3);
  std::mt19937 random{7};
  for (int round = 0; round < 300; ++round) {
    std::string html;
    for (int i = 0; i < 40; ++i) html += pieces[random() % std::size(pieces)];

    TestLog log;
    const auto root = parser.parseHtml(html, codepage::kUtf8, log);
    ASSERT_TRUE(root);
    for (const int margin : {0, -1}) {
      const std::string grown = renderHtmlText(**root, {.rightMargin = margin, .incremental = true});
      const std::string takenBack = renderHtmlText(**root, {.rightMargin = margin, .incremental = false});
      ASSERT_EQ(grown, takenBack) << html;
    }
  }
}

}  // namespace
}  // namespace quorvan::test
