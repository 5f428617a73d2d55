#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/convert/code_page.h"

namespace quorvan {

// A link attribute of a start tag (src, href or background), or a srcset candidate's URL: its lower-case
// name, and its value as written.
struct HtmlLink {
  std::string_view name;
  std::string_view value;
  char quote;
};

// Returns the URL to write in place of a link, or nothing to leave it.
using LinkRelinker = std::function<std::optional<std::string>(const HtmlLink&)>;
// Returns the URL to write in place of the URL of a CSS url(), given as CSS reads it, or nothing.
using CssUrlRelinker = std::function<std::optional<std::string>(std::string_view url)>;

// Calls `relink` for every link attribute of every start tag, and writes the URL that it returns, escaped
// for an attribute in double quotes, in place of the value. Calls `relinkCss`, where given, for every url()
// of a style attribute's value (its character references read) and of a style element's text, and for the
// string that names an @import rule's URL in an HTML style element, and writes the URL that it returns
// escaped for CSS, and for the attribute in a style attribute, in place of the URL, in the url()'s or the
// string's own quotes; a bare url() takes double quotes where the URL holds what it cannot hold bare.
// The page is read through `forEachHtmlTag`: text, comments, the text of other elements and every other
// attribute stay byte for byte, blanks around '=' too. The page is in the bytes of `codePage`: CSS is read in
// its characters, so that the second byte of a two-byte character ('\\' in shift_jis or big5) is no CSS
// syntax. Returns the number of links written.
// With `emptyBase`, the href of a base element is written empty, so that the links written are read from the
// page's own URL.
// With `readSrcset`, `relink` is called too for the URL of each image candidate of a srcset attribute, with
// "srcset" for the name, and what it returns is written in place of that URL.
size_t relinkAttributes(std::string& html, const LinkRelinker& relink, const CssUrlRelinker& relinkCss = {},
                        int codePage = codepage::kUtf8, bool readSrcset = false, bool emptyBase = false);

// The href of the page's base element as written, its bytes as they stand: the first base start tag with an
// href that a browser keeps in the page's document (none in a template, nor an SVG or MathML element).
std::optional<std::string> htmlBaseHref(std::string_view html, int codePage = codepage::kUtf8);

// Returns the URL to write in place of the URL of a CSS url() of a sheet, given as CSS reads it and with
// where its text begins in the sheet, or nothing.
using CssSheetUrlRelinker = std::function<std::optional<std::string>(std::string_view url, size_t at)>;

// Calls `relink` for every url() of the style sheet `css` as CSS reads it (not in a comment or a string, the
// function name and the URL with their escapes read, the URL without its tabs and line ends), and for the
// string that names an @import rule's URL
// ("@import "x.css";"), and writes the URL that it returns escaped for CSS as
// `cssUrlText` writes it, in place of the URL and its quotes. Returns the number written.
size_t relinkCssSheet(std::string& css, const CssSheetUrlRelinker& relink);

// An @import rule of a style sheet that CSS imports, read by CSS's tokens (not in a comment, a string or a
// block, and before every other rule but @charset and @layer statements): from its '@' to just after its ';'
// or to the end of the sheet, and the URL that it names, its escapes read and its tabs and line ends dropped
// as a URL drops them. `afterUrl` is the rest of the rule
// as written: its conditions (a layer, a supports() condition, media) and its end. `media` is its media list
// where it is a plain one that can stand before an @media block, empty where there are no conditions, and
// nothing where they cannot stand so: a layer or a supports() condition, or an open string, bracket or
// comment, a bad string or url, a stray closing bracket (a media list that CSS reads as "not all").
struct CssImport {
  size_t from;
  size_t to;
  std::string url;
  std::string afterUrl;
  std::optional<std::string> media;
  // Where the URL is written as a string ("x.css"): the string, quotes included, and its text inside them;
  // all 0 in the url() forms.
  size_t stringFrom = 0;
  size_t stringTo = 0;
  size_t textFrom = 0;
  size_t textTo = 0;
};
std::vector<CssImport> cssImports(std::string_view css);

// A URL as the text inside CSS's url(): bare where it can go bare, else in double quotes, escaped for CSS; it
// never holds '<', so it cannot end a style element.
std::string cssUrlText(std::string_view url);

// An attribute's text as a browser reads it: character references read once; a reference that is not known
// stays as text.
std::string htmlAttributeText(std::string_view text);
// An attribute's text as the URL it holds: its text as above, the blanks around it dropped, and its tabs and
// line ends, which a browser drops from a URL.
std::string htmlAttributeUrl(std::string_view text);

// What the body element holds, between its start and end tags as the tokenizer finds them: a body end tag
// inside an SVG or MathML element that bounds a browser's scope (such as an SVG title) ends nothing. A page
// without a body start tag gives everything but its head element, to a body end tag if it has one.
std::string htmlBodyContent(std::string_view html);

}  // namespace quorvan
