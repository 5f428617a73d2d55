/*
 * Registers ClsHtmlToText with the script module as "HtmlToText": one conversion method, the
 * properties that shape its output, and two helpers that read and write text files.
 */
#include "js/frame/module.h"
#include "webdocs/html/cls_html_to_text.h"

namespace quorvan::js {

// The properties have to be set before ToText is called, since they hold the choices for its
// conversion; the two file methods take their charset as an argument instead.
void defineHtmlToText(Module& module) {
  using C = ClsHtmlToText;
  // With DecodeHtmlEntities true, "&amp;eacute;" is decoded twice: the parse leaves "&eacute;" and
  // the last step turns that into é. A RightMargin of 40 also narrows rules to 40, but 0 leaves
  // them at 80.
  module.plainClass<C>("HtmlToText")
      .doc(
          "Turns HTML into plain text for reading. Paragraphs, headings and table rows are set off by blank "
          "lines; list items, divisions and cells start lines, and list items and quotations are indented "
          "by four. Preformatted text stays as it is, `<hr>` draws a rule of '-', and each link follows its "
          "text as `<url>`. Lines end with CR LF.")
      .logProperties()
      .text("ToText", &C::ToText, {"html"})
      .doc("The text of `html`; null when it cannot be converted.")
      .property("RightMargin", &C::get_RightMargin, &C::put_RightMargin)
      .doc(
          "The column at which running text wraps, and the width of rules; 80 by default. 0 or less wraps "
          "nothing, with rules 80 wide.")
      .property("SuppressLinks", &C::get_SuppressLinks, &C::put_SuppressLinks)
      .doc("Whether links are left out; false by default.")
      .property("DecodeHtmlEntities", &C::get_DecodeHtmlEntities, &C::put_DecodeHtmlEntities)
      .doc(
          "Whether references still in the text at the end, such as `&amp;eacute;`, are decoded too; true by "
          "default.")
      .text("ReadFileToString", &C::ReadFileToString, {"path", "charset"})
      .doc("The text of the file at `path`, read in `charset`, NULs included; null when it cannot be read.")
      .status("WriteStringToFile", &C::WriteStringToFile, {content("text"), "path", "charset"})
      .doc(
          "Writes `text` to the file at `path` in `charset`, without a byte order mark; false when it cannot "
          "be written or the charset lacks a character, and then a file that was there is left as it was.");
}

}  // namespace quorvan::js
