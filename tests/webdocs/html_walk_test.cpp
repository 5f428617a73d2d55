/*
 * Checks two walks over a parsed HTML tree, one that prints forms as indented text and one that
 * gathers links, and the grid that holds CSV fields.
 */
#include "support/test_support.h"
#include "text/convert/code_page.h"
#include "webdocs/csv/csv_grid.h"
#include "webdocs/html/cls_html_to_xml.h"

namespace quorvan::test {
namespace {

TreeNodeRef treeOf(std::string_view html) {
  TestLog log;
  return *_qvHtmlParse{}.parseHtml(html, codepage::kUtf8, log);
}

TEST(HtmlWalk, ListsFormsAndLinks) {
  const auto root = treeOf(
      "<form name=f action=/go><input type=text name=q value=x><input type=submit><select name=s>"
      "<option value=1> One\n two </select><textarea name=t></textarea></form>"
      "<a href=\"/a%7Eb&#46;c\">See <img alt=Pic> HERE</a><area href=/m alt=x><a name=none>x</a>");
  std::string forms;
  ClsHtmlToXml::formsToText(*root, forms);
  // The dashes grow with the nesting, and the submit button is left out.
  EXPECT_EQ(forms,
            "--form\nName:f\nAction:/go\n----input\nType:text\nName:q\nValue:x\n----select\nName:s\n"
            "------option\nValue:1\nText:One two\n----textarea\nName:t\n");

  std::vector<std::string> urls;
  std::vector<std::string> texts;
  // The two lists run in parallel, so the area adds an empty text to keep them in step. An anchor
  // without href adds to neither. Link text is lowered and takes in the image's alt.
  ClsHtmlToXml::collectLinks(*root, urls, texts);
  EXPECT_EQ(urls, (std::vector<std::string>{"/a~b.c", "/m"}));
  EXPECT_EQ(texts, (std::vector<std::string>{"see pic here", ""}));
}

TEST(CsvGrid, BuildsTablesFieldByField) {
  _qvGrid grid;
  grid.appendField("a,b");
  grid.appendField("7");
  // Fields go to the last row, so this makes x land at row 1, column 0.
  grid.appendEmptyRow();
  grid.appendField("x");
  EXPECT_TRUE(grid.setCellInt(1, 1, -42));
  EXPECT_EQ(grid.getCellInt(0, 1), 7);
  EXPECT_EQ(grid.getCellInt(1, 1), -42);
  // Text that is not a number and a column past the end both give nullopt.
  EXPECT_EQ(grid.getCellInt(0, 0), std::nullopt);
  EXPECT_EQ(grid.getCellInt(1, 5), std::nullopt);
  EXPECT_LT(grid.compareCell(1, 0, "y", true, true), 0);
  // The first flag turns the order round, the second makes case count.
  EXPECT_GT(grid.compareCell(1, 0, "y", false, true), 0);
  EXPECT_EQ(grid.compareCell(1, 0, "X", true, false), 0);
  EXPECT_EQ(grid.saveCsvSb(), "\"a,b\",7\r\nx,-42\r\n");

  TestLog log;
  EXPECT_EQ(grid.loadCsvFile("/nonexistent/file.csv", log), -1);
}

}  // namespace
}  // namespace quorvan::test
