/*
 * Registers ClsHtmlToXml with the script module as "HtmlToXml", whose object holds one page and
 * the settings for turning it into XML. A script fills the page through Html or one of the SetHtml
 * methods, sets the options, then calls ToXml or ToXmlSb. ConvertFile goes from file to file and
 * leaves the held page alone, though it reads the same XmlCharset. The file helpers at the end
 * move bytes or text and take no part in a conversion.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"
#include "webdocs/html/cls_html_to_xml.h"

namespace quorvan::js {

// XmlCharset plays a different part on each route, which matters when a charset rule changes.
// ToXml only names it in the declaration, ahead of the page's own charset and utf-8. ConvertFile
// reads by byte order mark, then declared charset, then XmlCharset, then ISO-8859-1, but writes by
// XmlCharset first. So a page that declares windows-1252, with XmlCharset "utf-8", is read as
// windows-1252 and written as UTF-8. With no mark, nothing declared and XmlCharset empty, it is
// normally read and written as ISO-8859-1.
void defineHtmlToXml(Module& module) {
  using C = ClsHtmlToXml;
  // SetHtmlBytes is registered with none and so hands the script no result, while SetHtmlBd and
  // SetHtmlFromFile, registered with status, do. After SetHtmlBytes, damaged UTF-8 shows in Html
  // reading null and in the offset that LastErrorText gives. The drop and undrop methods change
  // settings that outlast a conversion, so their order counts: UndropTextFormattingTags followed
  // by DropTagType("b") keeps i but not b. Tag names are matched by their first letters, so a
  // longer name can hit a shorter tag, as "header" does head.
  module.plainClass<C>("HtmlToXml")
      .doc(
          "Turns HTML of any quality into well-formed XML under a root element \"root\": an element named "
          "after each kept tag, with its attributes, \"text\" elements for runs of text, and \"comment\" and "
          "\"doctype\" elements. Nesting is repaired as browsers do for paragraphs, list items, definitions, "
          "tables, forms and options; the end tag of a table or its part closes it and all inside it, one "
          "that matches nothing is ignored, and none closes an element outside the nearest open one of its "
          "name. A paragraph that is the outermost open element, with no body or other element around it, "
          "stays open at a block or another p, which open inside it: `<p>a<p>b` nests, `<body><p>a<p>b` "
          "does not. Tags in SVG or MathML are theirs by their whole names, and an end tag there closes its "
          "element and all inside it, "
          "and one of an HTML element around them leaves them, except from HTML inside foreignObject, desc, "
          "title or MathML's text elements, where only those of a table and its parts still reach them; a "
          "template's content ends at its end tag, which no end tag or "
          "implied end inside it reaches past. The text formatting tags are dropped by "
          "default, keeping their text. Names keep their prefixes, such as `o:p`, and the root declares "
          "each prefix that the XML uses.")
      .logProperties()
      .topic("The page")
      .property("Html", &C::get_Html, &C::put_Html)
      .doc(
          "The HTML to convert; empty at first. A bare `<a>` or `<A>` tag in it is taken for `</a>`; one "
          "spelled in a comment, a script, a style or an attribute value stays as it is. Null while it holds "
          "bytes that are no UTF-8 text, as `SetHtmlBytes` keeps them from a UTF-8 page.")
      .none("SetHtmlBytes", &C::SetHtmlBytes, {"data"})
      .doc(
          "Sets `Html` from bytes in the charset that their byte order mark or their `<meta>` tags declare, "
          "and ISO-8859-1 when they declare none. Bytes that are no text in that charset are dropped; in "
          "UTF-8 they are kept as they came, so `Html` reads null until it is set again and `ToXml` leaves "
          "them out. `LastErrorText` gives the offset of the first.")
      .status("SetHtmlBd", &C::SetHtmlBd, {"data"})
      .doc("Sets `Html` from the bytes of a `BinData`, as `SetHtmlBytes` does.")
      .status("SetHtmlFromFile", &C::SetHtmlFromFile, {"path"})
      .doc(
          "Sets `Html` from the file at `path`, read as `SetHtmlBytes` reads bytes; false when it cannot be "
          "read, and then `Html` is what it was.")
      .topic("Converting")
      .text("ToXml", &C::ToXml)
      .doc(
          "The XML of `Html`, indented, after a declaration whose encoding is `XmlCharset`, else the charset "
          "that the page declares, else utf-8. The text itself is a string whatever the encoding says. Bytes "
          "of `Html` that are no UTF-8 text are left out (in a tag or attribute name, with the tag or "
          "attribute), and the result is null where they encode a surrogate (ED A0 80 to ED BF BF) in text, "
          "a comment or an attribute value, which no XML text can hold.")
      .status("ToXmlSb", &C::ToXmlSb, {"builder"})
      .doc("Replaces the text of `builder` by the XML that `ToXml` returns.")
      .status("ConvertFile", &C::ConvertFile, {"inPath", "outPath"})
      .doc(
          "Converts the HTML file at `inPath` into an XML file at `outPath`, leaving `Html` alone. The input "
          "is read in the charset of its byte order mark (UTF-8, or UTF-16 or UTF-32 in either byte order), "
          "whatever it "
          "declares; "
          "else in the charset that it declares, else `XmlCharset`, else ISO-8859-1; a file with many "
          "zero bytes at its start is read as UTF-16 and sets `XmlCharset` to \"utf-8\". Bytes that are no "
          "text in that charset are dropped, UTF-8 too, and `LastErrorText` names the charset and gives the "
          "offset of the first. The XML is written "
          "in `XmlCharset`, else the declared charset (UTF-8 for a file with a mark), else ISO-8859-1, with "
          "the byte order mark of a Unicode charset; characters that the charset lacks become references. "
          "False when a file cannot be read or written.")
      .property("XmlCharset", &C::get_XmlCharset, &C::put_XmlCharset)
      .doc(
          "The encoding that the XML declares, and the charset of files whose HTML declares none; empty at "
          "first.")
      .topic("Options")
      .property("Nbsp", &C::get_Nbsp, &C::put_Nbsp)
      .doc(
          "What `&nbsp;` in text becomes: 0 a blank (the default), 1 the character U+00A0, 2 nothing, and "
          "any "
          "other number the text `&nbsp;` itself.")
      .property("DropCustomTags", &C::get_DropCustomTags, &C::put_DropCustomTags)
      .doc(
          "Whether tags whose names the parser does not know make no element, keeping their content; false "
          "at first.")
      .none("DropTagType", &C::DropTagType, {"tagName"})
      .doc(
          "Makes tags of this name produce no element; their content stays. \"comment\" drops comments. Tags "
          "are known by their first letters, so \"header\" is head; a name that the parser does not know, "
          "and \"html\", change nothing.")
      .none("UndropTagType", &C::UndropTagType, {"tagName"})
      .doc("Makes tags of this name produce elements again, as `DropTagType` names them.")
      .none("DropTextFormattingTags", &C::DropTextFormattingTags)
      .doc(
          "Drops b, big, br, center, em, font, i, s, small, strike, strong, sub, sup, tt and u, as at first.")
      .none("UndropTextFormattingTags", &C::UndropTextFormattingTags)
      .doc("Keeps the elements of the tags that `DropTextFormattingTags` drops.")
      .topic("Files")
      .bytes("ReadFile", &C::ReadFile, {"path"})
      .doc("The bytes of the file at `path`; an empty Buffer when it cannot be read.")
      .status("WriteFile", &C::WriteFile, {"path", "data"})
      .doc("Writes `data` to the file at `path`, replacing it; false when it cannot be written.")
      .text("ReadFileToString", &C::ReadFileToString, {"path", "charset"})
      .doc("The text of the file at `path`, read in `charset`, NULs included; null when it cannot be read.")
      .status("WriteStringToFile", &C::WriteStringToFile, {content("text"), "path", "charset"})
      .doc(
          "Writes `text` to the file at `path` in `charset`, without a byte order mark; false when it cannot "
          "be written or the charset lacks a character, and then a file that was there is left as it was.");
}

}  // namespace quorvan::js
