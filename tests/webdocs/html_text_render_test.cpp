#include "webdocs/html/html_text_render.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "support/test_support.h"
#include "text/convert/code_page.h"
#include "webdocs/html/html_parse.h"

// The bytes that this program allocates while counting is on: the renderer's work on a line is the text it
// copies to take the line back, so the count measures it without a clock.
namespace {
std::atomic<bool> countingAllocations{false};
std::atomic<size_t> allocatedBytes{0};
}  // namespace

void* operator new(std::size_t size) {
  if (countingAllocations.load(std::memory_order_relaxed)) allocatedBytes += size;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc{};
}

// Text replaced in place allocates nothing but shifts the rest of the text, so the bytes that memmove shifts
// count as work too. The sanitizers bring their own memmove, and there only allocations are counted.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_TEST_OWN_MEMMOVE 0
#endif
#endif
#if !defined(QV_TEST_OWN_MEMMOVE) && !defined(__SANITIZE_ADDRESS__)
#define QV_TEST_OWN_MEMMOVE 1
extern "C" void* memmove(void* to, const void* from, std::size_t size) {
  using Memmove = void* (*)(void*, const void*, std::size_t);
  static const auto system = reinterpret_cast<Memmove>(dlsym(RTLD_NEXT, "memmove"));
  if (countingAllocations.load(std::memory_order_relaxed)) allocatedBytes += size;
  return system(to, from, size);
}
#endif
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace quorvan::test {
namespace {

// Without a margin, the renderer grows the last line in place; taking the line back each time, as with a
// margin, must give the same text. Half the pages start deep enough that their pieces reach the depth at
// which the renderer stops, where each node left is a text at its own indent.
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
      "<pre>x  </pre>",
      "<pre>  &nb</pre>",
  };
  _qvHtmlParse parser;
  parser.undropTagType("br");
  parser.put_Nbsp(3);
  std::mt19937 random{7};
  std::string deep;
  for (int i = 0; i < 495; ++i) deep += "<a>";
  for (int round = 0; round < 600; ++round) {
    std::string html = round % 2 == 0 ? "" : deep;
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

// Many texts on one line: each takes back only the end of the line that is not settled yet, so twice the
// texts cost twice the work, in every render; a preformatted block between them keeps the line open.
TEST(HtmlTextRender, ALongLineCostsWorkInProportionToItsTexts) {
  constexpr std::string_view shapes[] = {"<span>w</span>", "<pre>x</pre>y", "<a>t", "<a href=u>t</a> "};
  _qvHtmlParse parser;
  for (const std::string_view shape : shapes) {
    for (const int margin : {0, 20}) {
      for (const bool incremental : {true, false}) {
        size_t work[2] = {};
        for (const int times : {1, 2}) {
          std::string html;
          for (int i = 0; i < 2000 * times; ++i) html += shape;
          TestLog log;
          const auto root = parser.parseHtml(html, codepage::kUtf8, log);
          ASSERT_TRUE(root);
          allocatedBytes = 0;
          countingAllocations = true;
          const std::string text =
              renderHtmlText(**root, {.rightMargin = margin, .incremental = incremental});
          countingAllocations = false;
          work[times - 1] = allocatedBytes;
        }
        EXPECT_LT(work[1], work[0] * 3) << shape << " margin " << margin << " incremental " << incremental;
      }
    }
  }
}

// Work while counting is on.
template <typename Work>
size_t workOf(Work&& work) {
  allocatedBytes = 0;
  countingAllocations = true;
  work();
  countingAllocations = false;
  return allocatedBytes;
}

// Below the depth at which the renderer stops, every node left is one text of its own, at its own indent, and
// many such texts make one line: a fuzzed page of nested links did, and so do nested quotations,
// whose texts alternate between two indents. The line takes the indent of its last text, as when it is taken
// back each time, and twice the texts cost twice the work.
TEST(HtmlTextRender, ALineOfTextsBelowTheDepthLimitCostsWorkInProportionToThem) {
  constexpr std::string_view shapes[] = {"<a a>\n", "<a href=u>\n", "<blockquote><a>x",
                                         "<li>&nbsp;<a href=u>x", "<blockquote><pre>x</pre>y<a>z"};
  const auto pageOf = [](std::string_view shape, int times) {
    std::string html;
    for (int i = 0; i < times; ++i) html += shape;
    _qvHtmlParse parser;
    parser.put_Nbsp(3);
    TestLog log;
    return *parser.parseHtml(html, codepage::kUtf8, log);
  };
  for (const std::string_view shape : shapes) {
    const TreeNodeRef small = pageOf(shape, 400);
    EXPECT_EQ(renderHtmlText(*small, {.rightMargin = 0}),
              renderHtmlText(*small, {.rightMargin = 0, .incremental = false}))
        << shape;

    size_t work[2] = {};
    for (const int times : {1, 2}) {
      const TreeNodeRef root = pageOf(shape, 2000 * times);
      work[times - 1] = workOf([&] { renderHtmlText(*root, {.rightMargin = 0}); });
    }
    EXPECT_LT(work[1], work[0] * 3) << shape;
  }
}

// A run of references to no-break spaces in one text costs work in proportion to its length, in the tree
// under every Nbsp mode and in the text that the tree renders to.
TEST(HtmlTextRender, ARunOfNoBreakSpacesCostsWorkInProportionToItsLength) {
  for (const int nbsp : {0, 1, 2, 3}) {
    size_t parsing[2] = {};
    size_t rendering[2] = {};
    for (const int times : {1, 2}) {
      std::string html = "<p>";
      for (int i = 0; i < 4000 * times; ++i) html += "a&nbsp;";
      html += "</p>";
      _qvHtmlParse parser;
      parser.put_Nbsp(nbsp);
      TestLog log;
      std::optional<TreeNodeRef> root;
      parsing[times - 1] = workOf([&] { root = parser.parseHtml(html, codepage::kUtf8, log); });
      ASSERT_TRUE(root);
      std::string text;
      rendering[times - 1] = workOf([&] { text = renderHtmlText(**root, {.rightMargin = 0}); });
      const std::string_view start = nbsp == 0 || nbsp == 3 ? "\r\n\r\na a a"
                                     : nbsp == 1            ? "\r\n\r\na\u00a0a"
                                                            : "\r\n\r\naaa";
      ASSERT_TRUE(text.starts_with(start)) << nbsp;
    }
    EXPECT_LT(parsing[1], parsing[0] * 3) << "Nbsp " << nbsp;
    EXPECT_LT(rendering[1], rendering[0] * 3) << "Nbsp " << nbsp;
  }
}

}  // namespace
}  // namespace quorvan::test
