#include "mime/html_relink.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/html_entities.h"
#include "core/string_ops.h"
#include "core/url_operations.h"
#include "core/utf8.h"
#include "core/xml_text.h"
#include "docmodel/html/html_tokens.h"
#include "mime/css_tokens.h"
#include "mime/mime_message.h"
#include "text/convert/code_page.h"

namespace quorvan {
namespace {

constexpr std::string_view kLinkAttributes[] = {"src", "href", "background"};

// The links that a browser fetches or follows on one element only: a video's poster, a form's action, an
// object's data, and an SVG element's href in its XLink spelling.
struct ElementLink {
  std::string_view element;  // Empty for any element of SVG.
  std::string_view attribute;
};
constexpr ElementLink kElementLinks[] = {
    {"video", "poster"}, {"form", "action"}, {"object", "data"}, {{}, "xlink:href"}};

struct Edit {
  size_t from;
  size_t to;
  std::string text;
};

// Writes each edit's text in place of its bytes of `text`; the edits come in order and do not overlap.
size_t applyEdits(std::string& text, const std::vector<Edit>& edits) {
  if (edits.empty()) return 0;
  std::string out;
  size_t copied = 0;
  for (const Edit& edit : edits) {
    out.append(text, copied, edit.from - copied).append(edit.text);
    copied = edit.to;
  }
  out.append(text, copied);
  text = std::move(out);
  return edits.size();
}

// Text for an attribute's value in the given quotes, or none.
std::string attributeEscaped(std::string_view text, char quote) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += quote == '\'' ? "\"" : "&quot;"; break;
      case '\'': out += quote == '"' ? "'" : "&#39;"; break;
      default:
        if (quote == '\0' && (isWhitespace(c) || c == '\f' || c == '=' || c == '`')) {
          out += "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
        } else {
          out += c;
        }
    }
  }
  return out;
}

// A URL for CSS's url(): in `quote`, or bare when `quote` is none. A character that it cannot hold as it is
// goes as an escape, and so does '<', so that the text can neither end the style element that holds it nor
// open a comment there.
std::string cssEscaped(std::string_view url, char quote) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '<') {
      out += '\\';
      if (byte >= 16) out += kHex[byte >> 4];
      out += kHex[byte & 15];
      out += ' ';
    } else if (c == '\\' || c == quote) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

bool needsQuotesInCss(std::string_view url) {
  return std::any_of(url.begin(), url.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '(' ||
           c == ')' || c == '\\' || c == '<';
  });
}

struct CssUrl {
  size_t from;  // The URL's bytes, inside its quotes.
  size_t to;
  size_t textFrom;  // With its quotes, where it has them.
  size_t textTo;
  char quote;
  std::string url;  // As CSS reads it, its escapes read, and without the tabs and line ends that a URL drops.
  // A comment stands beside the string inside url(), where a bare URL would make a bad url.
  bool keepsQuotes = false;
};

// Each url() of a style sheet or a declaration, as CSS's tokens read it: a url token, or the function url()
// (its name in any case, escapes read) holding one string and blanks or comments. A url() that the end of
// the text leaves open is one too. None stands in a comment or a string, bad strings and escaped line breaks
// included, since the tokens end them where CSS does.
std::vector<CssUrl> cssUrlFunctions(std::string_view css) {
  std::vector<CssUrl> urls;
  CssTokenReader reader{css};
  CssToken token;
  // A token read after url( that is no part of it is read again as the next one.
  bool again = false;
  bool commented = false;
  const auto next = [&] {
    if (std::exchange(again, false)) return true;
    return reader.next(token);
  };
  const auto nextSignificant = [&] {
    while (next()) {
      if (token.kind == CssTokenKind::Comment) {
        commented = true;
      } else if (token.kind != CssTokenKind::Blank) {
        return true;
      }
    }
    return false;
  };
  while (next()) {
    if (token.kind == CssTokenKind::Url) {
      if (token.valueTo > token.valueFrom)
        urls.push_back({token.valueFrom, token.valueTo, token.valueFrom, token.valueTo, '\0',
                        withoutTabsAndNewlines(token.value)});
      continue;
    }
    if (token.kind != CssTokenKind::Function || !equalsIgnoreCase(token.value, "url")) continue;
    commented = false;
    if (!nextSignificant()) break;
    if (token.kind != CssTokenKind::String) {
      again = true;
      continue;
    }
    CssUrl url{token.valueFrom, token.valueTo,   token.from,
               token.to,        css[token.from], withoutTabsAndNewlines(token.value)};
    if (!nextSignificant() || (token.kind == CssTokenKind::Close && css[token.from] == ')')) {
      url.keepsQuotes = commented;
      urls.push_back(std::move(url));
    } else {
      again = true;
    }
  }
  return urls;
}

// The media list of an @import rule whose prelude (blanks and comments left out) names its URL in its first
// `at` tokens, as written, where it is plain enough to stand before an @media block: no layer or supports()
// condition, no bad or open token, and every bracket closed where it opened. Empty where there is none;
// nothing where it is not so plain.
std::optional<std::string> mediaList(std::string_view css, const std::vector<CssToken>& prelude, size_t at) {
  if (at >= prelude.size()) return std::string{};
  const CssToken& first = prelude[at];
  if ((first.kind == CssTokenKind::Ident || first.kind == CssTokenKind::Function) &&
      (equalsIgnoreCase(first.value, "layer") ||
       (first.kind == CssTokenKind::Function && equalsIgnoreCase(first.value, "supports"))))
    return std::nullopt;
  std::string closers;
  for (size_t i = at; i < prelude.size(); ++i) {
    const CssToken& token = prelude[i];
    const char c = css[token.from];
    if (token.unterminated || token.danglingBackslash || token.kind == CssTokenKind::BadString ||
        token.kind == CssTokenKind::BadUrl)
      return std::nullopt;
    if (token.kind == CssTokenKind::Function || token.kind == CssTokenKind::Open) {
      closers += token.kind == CssTokenKind::Function || c == '(' ? ')' : c == '[' ? ']' : '}';
    } else if (token.kind == CssTokenKind::Close) {
      if (closers.empty() || closers.back() != c) return std::nullopt;
      closers.pop_back();
    }
  }
  if (!closers.empty()) return std::nullopt;
  return std::string{css.substr(first.from, prelude.back().to - first.from)};
}

}  // namespace

namespace {

// Every URL of a style sheet or a declaration, in order: its url()s, and in a sheet (`sheet`) the strings
// that name the URLs of its @import rules, which stay strings.
std::vector<CssUrl> cssUrls(std::string_view css, bool sheet) {
  std::vector<CssUrl> urls = cssUrlFunctions(css);
  const size_t functions = urls.size();
  if (!sheet) return urls;
  for (CssImport& import : cssImports(css))
    if (import.stringTo > import.stringFrom && import.textTo > import.textFrom)
      urls.push_back({import.textFrom, import.textTo, import.stringFrom, import.stringTo,
                      css[import.stringFrom], std::move(import.url), true});
  if (urls.size() > functions)
    std::ranges::inplace_merge(urls, urls.begin() + static_cast<std::ptrdiff_t>(functions),
                               [](const CssUrl& a, const CssUrl& b) { return a.from < b.from; });
  return urls;
}

}  // namespace

std::vector<CssImport> cssImports(std::string_view css) {
  std::vector<CssImport> imports;
  CssTokenReader reader{css};
  CssToken token;
  // Only the rules before every other rule but @charset and @layer statements import: an @import after a
  // style rule or another at-rule, or inside a block, imports nothing, so the reading ends at the first of
  // those.
  while (reader.next(token)) {
    if (token.kind == CssTokenKind::Blank || token.kind == CssTokenKind::Comment ||
        (token.kind == CssTokenKind::Other &&
         (css.substr(token.from).starts_with("<!--") || css.substr(token.from).starts_with("-->"))))
      continue;
    if (token.kind != CssTokenKind::AtKeyword) break;
    const std::string name = toLowerAscii(token.value);
    if (name != "import" && name != "charset" && name != "layer") break;
    const size_t rule = token.from;
    // The rule's prelude runs to its ';' or to the end of the sheet; a block makes it no statement.
    std::vector<CssToken> prelude;
    std::string closers;
    bool block = false;
    size_t end = css.size();
    while (reader.next(token)) {
      if (closers.empty() && token.kind == CssTokenKind::Semicolon) {
        end = token.to;
        break;
      }
      if (token.kind == CssTokenKind::Open || token.kind == CssTokenKind::Function) {
        if (closers.empty() && css[token.from] == '{') block = true;
        const char open = token.kind == CssTokenKind::Function ? '(' : css[token.from];
        closers += open == '(' ? ')' : open == '[' ? ']' : '}';
      } else if (token.kind == CssTokenKind::Close && !closers.empty() && css[token.from] == closers.back()) {
        closers.pop_back();
        if (closers.empty() && block) {
          end = token.to;
          break;
        }
      }
      if (token.kind != CssTokenKind::Blank && token.kind != CssTokenKind::Comment)
        prelude.push_back(std::move(token));
    }
    // A layer's block is a rule like any other; an @import or @charset with one is no rule at all.
    if (block && name == "layer") break;
    if (block || name != "import") continue;
    // The URL: a string, a url token, or url() with a string in it.
    std::optional<std::string> url;
    size_t urlTokens = 0;
    if (!prelude.empty() &&
        (prelude[0].kind == CssTokenKind::String || prelude[0].kind == CssTokenKind::Url)) {
      url = withoutTabsAndNewlines(prelude[0].value);
      urlTokens = 1;
    } else if (prelude.size() >= 3 && prelude[0].kind == CssTokenKind::Function &&
               equalsIgnoreCase(prelude[0].value, "url") && prelude[1].kind == CssTokenKind::String &&
               prelude[2].kind == CssTokenKind::Close && css[prelude[2].from] == ')') {
      url = withoutTabsAndNewlines(prelude[1].value);
      urlTokens = 3;
    }
    if (!url) continue;
    const size_t urlEnd = prelude[urlTokens - 1].to;
    CssImport& import = imports.emplace_back(CssImport{rule, end, std::move(*url),
                                                       std::string{css.substr(urlEnd, end - urlEnd)},
                                                       mediaList(css, prelude, urlTokens)});
    if (prelude[0].kind == CssTokenKind::String) {
      import.stringFrom = prelude[0].from;
      import.stringTo = prelude[0].to;
      import.textFrom = prelude[0].valueFrom;
      import.textTo = prelude[0].valueTo;
    }
  }
  return imports;
}

namespace {

// The edits of the url()s of `css`, whose byte i lies at `rawAt(i)` of the page; `escape` writes the CSS text
// as the place that holds it needs.
template <typename RawAt, typename Escape>
void relinkCssUrls(std::string_view css, const CssUrlRelinker& relinkCss, RawAt rawAt, Escape escape,
                   std::vector<Edit>& edits, bool sheet = false) {
  for (const CssUrl& url : cssUrls(css, sheet)) {
    std::optional<std::string> link = relinkCss(url.url);
    if (!link) continue;
    const std::string text = url.quote == '\0' ? cssUrlText(*link) : cssEscaped(*link, url.quote);
    edits.push_back({rawAt(url.from), rawAt(url.to), escape(text)});
  }
}

// The url()s of CSS written from `from` to `to` of the page with HTML's character references in it, as in a
// style attribute or the text of an SVG or MathML element, read by that place's rules (`readReference`):
// each byte of the CSS as read has its place.
template <typename Escape>
void relinkReadCss(std::string_view page, size_t from, size_t to, const CssUrlRelinker& relinkCss,
                   Escape escape, std::vector<Edit>& edits,
                   std::optional<HtmlCharacterReference> (*readReference)(std::string_view),
                   bool sheet = false) {
  const std::string_view value = page.substr(from, to - from);
  std::string css;
  std::vector<size_t> rawAt;
  for (size_t at = 0; at < value.size();) {
    const auto reference = value[at] == '&' ? readReference(value.substr(at)) : std::nullopt;
    const size_t length = reference ? reference->length : 1;
    const size_t before = css.size();
    if (reference) {
      appendUtf8CodePoint(css, reference->character);
    } else {
      css += value[at];
    }
    rawAt.insert(rawAt.end(), css.size() - before, from + at);
    at += length;
  }
  rawAt.push_back(to);
  relinkCssUrls(
      css, relinkCss, [&](size_t i) { return rawAt[i]; }, escape, edits, sheet);
}

// The sheet of a style element of SVG or MathML, which is its text up to the next tag: references read,
// CDATA sections as they stand, comments no part of it. A link written there is escaped for that text, so
// that it can add no markup.
void relinkForeignSheet(std::string_view page, size_t from, const CssUrlRelinker& relinkCss,
                        std::vector<Edit>& edits) {
  const auto asText = [](const std::string& text) { return attributeEscaped(text, '"'); };
  size_t text = from;
  for (size_t at = from; at <= page.size();) {
    const size_t lt = std::min(page.find('<', at), page.size());
    const std::string_view rest = page.substr(lt);
    const bool markup =
        rest.size() > 1 && (isAlpha(rest[1]) || rest[1] == '/' || rest[1] == '!' || rest[1] == '?');
    if (lt < page.size() && !markup) {
      at = lt + 1;
      continue;
    }
    relinkReadCss(page, text, lt, relinkCss, asText, edits, readTextReference, true);
    if (rest.starts_with("<![CDATA[")) {
      const size_t end = std::min(page.find("]]>", lt + 9), page.size());
      relinkCssUrls(
          page.substr(lt + 9, end - lt - 9), relinkCss, [&](size_t i) { return lt + 9 + i; },
          [](const std::string& link) {
            // No "]]>" to end the section: CSS reads "\3e " as '>'.
            std::string out;
            for (const char c : link) out += c == '>' ? std::string{"\\3e "} : std::string(1, c);
            return out;
          },
          edits, true);
      at = text = std::min(end + 3, page.size() + 1);
    } else if (rest.starts_with("<!--")) {
      const size_t end = htmlCommentEnd(page, lt + 4);
      if (end == page.npos) return;
      at = text = end;
    } else {
      return;
    }
  }
}

}  // namespace

size_t relinkCssSheet(std::string& css, const CssSheetUrlRelinker& relink) {
  std::vector<Edit> edits;
  for (const CssUrl& url : cssUrls(css, true)) {
    std::optional<std::string> link = relink(url.url, url.from);
    if (!link) continue;
    edits.push_back({url.textFrom, url.textTo,
                     url.keepsQuotes ? "\"" + cssEscaped(*link, '"') + '"' : cssUrlText(*link)});
  }
  return applyEdits(css, edits);
}

std::string cssUrlText(std::string_view url) {
  return needsQuotesInCss(url) ? "\"" + cssEscaped(url, '"') + "\"" : cssEscaped(url, '\0');
}

namespace {

constexpr int kGb18030 = 54936;

// Whether the code page writes characters in two bytes whose second may be an ASCII byte.
bool hasAsciiTrailBytes(int codePage) {
  switch (readingCodePage(codePage)) {
    case codepage::kShiftJis:
    case codepage::kGbk:
    case codepage::kKorean:
    case codepage::kBig5:
    case codepage::kEucKr:
    case kGb18030: return true;
    default: return false;
  }
}

// The page as CSS reads it, place for place: every byte of a character of the code page that is not ASCII
// made 0x80, which CSS takes for a character of a name, as it takes the character itself.
std::string cssReadable(std::string_view page, int codePage) {
  std::string out{page};
  const bool shiftJis = readingCodePage(codePage) == codepage::kShiftJis;
  for (size_t at = 0; at < out.size(); ++at) {
    const auto byte = static_cast<uint8_t>(out[at]);
    // One-byte katakana in shift_jis; 0x80 and 0xFF lead nothing.
    if (byte < 0x81 || byte == 0xFF || (shiftJis && byte >= 0xA0 && byte <= 0xDF)) continue;
    // A four-byte gb18030 form holds digits in its second and fourth bytes.
    const auto digit = [&](size_t i) { return i < out.size() && out[i] >= '0' && out[i] <= '9'; };
    const size_t length = readingCodePage(codePage) == kGb18030 && digit(at + 1) && digit(at + 3) ? 4 : 2;
    for (size_t i = at; i < std::min(at + length, out.size()); ++i)
      if (static_cast<uint8_t>(out[i]) < 0x80) out[i] = static_cast<char>(0x80);
    at += length - 1;
  }
  return out;
}

// The page as its tags and styles read it, place for place, in a charset that shifts into characters of
// 7-bit bytes (ISO-2022): every byte of such a character, and of the escape that shifts to it, made 0x80,
// which HTML and CSS take for a character of text or a name, as they take the character itself.
std::string shiftedReadable(std::string_view page) {
  std::string out{page};
  bool shifted = false;
  for (size_t at = 0; at < out.size(); ++at) {
    const char c = out[at];
    if (c == '\x1B' && at + 2 < out.size() && (out[at + 1] == '$' || out[at + 1] == '(')) {
      // ESC $ @, ESC $ B and ESC $ ( D shift to two-byte characters, ESC ( I to katakana; ESC ( B and ESC ( J
      // back to ASCII. ESC $ ) C only names the set that SO shifts to.
      const bool designatesOnly = out[at + 1] == '$' && out[at + 2] == ')';
      size_t length = out[at + 1] == '$' && (out[at + 2] == '(' || out[at + 2] == ')') ? 4 : 3;
      length = std::min(length, out.size() - at);
      if (!designatesOnly) shifted = out[at + 1] == '$' || out[at + 2] == 'I';
      if (shifted || designatesOnly)
        for (size_t i = at; i < at + length; ++i) out[i] = static_cast<char>(0x80);
      at += length - 1;
    } else if (c == '\x0E') {
      shifted = true;
    } else if (c == '\x0F') {
      shifted = false;
    } else if (shifted && static_cast<uint8_t>(c) > 0x20 && static_cast<uint8_t>(c) < 0x7F) {
      out[at] = static_cast<char>(0x80);
    }
  }
  return out;
}

}  // namespace

namespace {

// The image candidates of a srcset value as a browser splits it: where each URL begins and ends. A URL ends
// at a blank, and the commas that end it belong to no URL; the descriptors after it run to a comma outside
// brackets.
std::vector<std::pair<size_t, size_t>> srcsetUrls(std::string_view value) {
  std::vector<std::pair<size_t, size_t>> urls;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  size_t at = 0;
  while (at < value.size()) {
    while (at < value.size() && (blank(value[at]) || value[at] == ',')) ++at;
    if (at == value.size()) break;
    const size_t from = at;
    while (at < value.size() && !blank(value[at])) ++at;
    size_t to = at;
    const bool commaEnded = value[to - 1] == ',';
    while (to > from && value[to - 1] == ',') --to;
    if (to > from) urls.emplace_back(from, to);
    if (commaEnded) continue;
    int depth = 0;
    for (; at < value.size() && (depth > 0 || value[at] != ','); ++at) {
      if (value[at] == '(') ++depth;
      if (value[at] == ')' && depth > 0) --depth;
    }
  }
  return urls;
}

}  // namespace

size_t relinkAttributes(std::string& html, const LinkRelinker& relink, const CssUrlRelinker& relinkCss,
                        int codePage, bool readSrcset, bool emptyBase) {
  const std::string_view page{html};
  std::string readable;
  const bool shifting = codepage::isIso2022(readingCodePage(codePage));
  if (shifting)
    readable = shiftedReadable(page);
  else if (relinkCss && hasAsciiTrailBytes(codePage))
    readable = cssReadable(page, codePage);
  const std::string_view css = readable.empty() ? page : std::string_view{readable};
  std::vector<Edit> edits;
  // Tags are read where the characters are, the values taken from the page as it is.
  forEachHtmlTag(shifting ? css : page, [&](const HtmlToken& tag) {
    if (tag.endTag) return true;
    // The links written are read from the page's own place: a base element's href, which would stand over
    // them, is emptied, which a browser reads as the page's own URL; the rest of the element is kept.
    const bool base = emptyBase && !tag.foreign && !tag.inTemplate && htmlTagNamed(tag, "base");
    const std::vector<HtmlTokenAttribute>& attributes = tag.attributes();
    // A browser keeps the first attribute of a name in a tag and drops the others, which name no link.
    std::unordered_set<std::string> names;
    const auto repeated = [&](size_t i) {
      if (attributes.size() <= 16)
        return std::any_of(attributes.begin(), attributes.begin() + static_cast<std::ptrdiff_t>(i),
                           [&](const HtmlTokenAttribute& before) {
                             return equalsIgnoreCase(before.name, attributes[i].name);
                           });
      return !names.insert(toLowerAscii(attributes[i].name)).second;
    };
    for (size_t i = 0; i < attributes.size(); ++i) {
      const HtmlTokenAttribute& attribute = attributes[i];
      if (repeated(i) || !attribute.hasValue) continue;
      const std::string_view value =
          page.substr(attribute.valueFrom, attribute.valueTo - attribute.valueFrom);
      if (relinkCss && equalsIgnoreCase(attribute.name, "style")) {
        relinkReadCss(
            css, attribute.valueFrom, attribute.valueTo, relinkCss,
            [&](const std::string& text) { return attributeEscaped(text, attribute.quote); }, edits,
            readAttributeReference);
        continue;
      }
      if (readSrcset && equalsIgnoreCase(attribute.name, "srcset")) {
        // Each candidate's URL is a link of its own, written in place in the attribute's own quotes.
        const std::string_view read =
            (shifting ? css : page).substr(attribute.valueFrom, attribute.valueTo - attribute.valueFrom);
        for (const auto& [from, to] : srcsetUrls(read)) {
          std::optional<std::string> link =
              relink(HtmlLink{"srcset", value.substr(from, to - from), attribute.quote});
          if (link)
            edits.push_back({attribute.valueFrom + from, attribute.valueFrom + to,
                             attributeEscaped(*link, attribute.quote)});
        }
        continue;
      }
      const auto known =
          std::find_if(std::begin(kLinkAttributes), std::end(kLinkAttributes),
                       [&](std::string_view link) { return equalsIgnoreCase(attribute.name, link); });
      std::string_view name = known == std::end(kLinkAttributes) ? std::string_view{} : *known;
      if (name.empty()) {
        for (const ElementLink& element : kElementLinks) {
          if (equalsIgnoreCase(attribute.name, element.attribute) &&
              (element.element.empty() ? tag.foreign : !tag.foreign && tag.name == element.element))
            name = element.attribute;
        }
      }
      if (name.empty()) continue;
      std::optional<std::string> link = relink(HtmlLink{name, value, attribute.quote});
      if (base && name == "href") {
        // `relink` has seen it as without `emptyBase`; only the written value changes.
        if (!value.empty()) edits.push_back({attribute.from(), attribute.to(), "\"\""});
        continue;
      }
      if (link)
        edits.push_back({attribute.from(), attribute.to(), "\"" + attributeEscaped(*link, '"') + "\""});
    }
    if (relinkCss && tag.name == "style" && tag.foreign && !tag.endTag) {
      relinkForeignSheet(css, tag.to, relinkCss, edits);
    } else if (relinkCss && tag.name == "style") {
      // A style sheet is raw text: no reference is read in it.
      relinkCssUrls(
          css.substr(tag.to, tag.textTo - tag.to), relinkCss, [&](size_t i) { return tag.to + i; },
          [](const std::string& text) { return text; }, edits, true);
    }
    return true;
  });
  // A tag's attributes come in order, and a style sheet after its tag.
  return applyEdits(html, edits);
}

std::optional<std::string> htmlBaseHref(std::string_view html, int codePage) {
  std::string readable;
  if (codepage::isIso2022(readingCodePage(codePage))) readable = shiftedReadable(html);
  std::optional<std::string> href;
  // The tags are read where the characters are, the value taken from the page as it is.
  forEachHtmlTag(readable.empty() ? html : std::string_view{readable}, [&](const HtmlToken& tag) {
    if (tag.endTag || tag.foreign || tag.inTemplate || !htmlTagNamed(tag, "base")) return true;
    for (const HtmlTokenAttribute& attribute : tag.attributes()) {
      if (!equalsIgnoreCase(attribute.name, "href")) continue;
      href = std::string{attribute.hasValue
                             ? html.substr(attribute.valueFrom, attribute.valueTo - attribute.valueFrom)
                             : ""};
      return false;
    }
    return true;
  });
  return href;
}

std::string htmlAttributeText(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const auto reference = text[at] == '&' ? readAttributeReference(text.substr(at)) : std::nullopt;
    if (!reference) {
      out += text[at++];
      continue;
    }
    appendUtf8CodePoint(out, reference->character);
    at += reference->length;
  }
  return out;
}

std::string htmlAttributeUrl(std::string_view text) {
  return withoutTabsAndNewlines(trimmed(htmlAttributeText(text), " \t\r\n\f"));
}

namespace {

// The HTML elements open around a tag in which a body end tag closes nothing: those that bound a browser's
// element scope (applet, caption, marquee, object, table, td, th, template), and select, whose mode ignores
// it. Their ends are followed as a browser's tree closes them: an end tag closes through the element of its
// name, so that "</table>" closes its cells; a cell or caption closes the one before it, a table directly in
// a table the first, and a select ends at another select or at a control that cannot stand in it.
class BodyEndShelter {
public:
  void take(const HtmlToken& tag) {
    if (tag.foreign) return;
    const std::string_view name = tag.name;
    const bool shelters = std::ranges::find(kNames, name) != std::end(kNames);
    if (tag.endTag) {
      if (shelters) close(name);
      return;
    }
    if (innermost() == "select") {
      // A select takes no element but a template; one of these ends it, and so does a table's start tag
      // where a table holds the select.
      constexpr std::string_view ending[] = {"input", "keygen", "textarea"};
      constexpr std::string_view tableParts[] = {"caption", "table", "tbody", "tfoot",
                                                 "thead",   "tr",    "td",    "th"};
      const bool inTable = std::ranges::find(m_open, "table") != m_open.end();
      if (name == "select" || std::ranges::find(ending, name) != std::end(ending) ||
          (inTable && std::ranges::find(tableParts, name) != std::end(tableParts))) {
        m_open.pop_back();
        if (name == "select") return;
      } else if (name != "template") {
        return;
      }
    }
    if (name == "td" || name == "th" || name == "caption") {
      // Outside a table (or a template's content) no cell or caption is made. A new one ends the cell or
      // caption open in the same table.
      const std::string_view table = innermostOf({"table", "template", "td", "th", "caption"});
      if (table.empty()) return;
      if (table != "table" && table != "template") closeThrough(table);
    } else if (name == "table" && innermost() == "table") {
      m_open.pop_back();
    }
    if (shelters) m_open.emplace_back(name);
  }

  bool shelters() const { return !m_open.empty(); }

private:
  static constexpr std::string_view kNames[] = {"applet", "caption", "marquee",  "object", "select",
                                                "table",  "td",      "template", "th"};

  std::string_view innermost() const { return m_open.empty() ? std::string_view{} : m_open.back(); }

  std::string_view innermostOf(std::initializer_list<std::string_view> names) const {
    const auto found = std::find_if(m_open.rbegin(), m_open.rend(), [&](const std::string& open) {
      return std::ranges::find(names, open) != names.end();
    });
    return found == m_open.rend() ? std::string_view{} : std::string_view{*found};
  }

  void closeThrough(std::string_view name) {
    const auto found = std::find(m_open.rbegin(), m_open.rend(), name);
    if (found != m_open.rend()) m_open.erase(std::prev(found.base()), m_open.end());
  }

  // An end tag closes its element only where that is in its scope, as HTML's tree builder has it: a
  // template's end wherever one is open; a table's, a cell's or a caption's inside the same table and
  // template; any other only as the innermost of these elements, which each begin a scope of their own.
  void close(std::string_view name) {
    if (name == "template") return closeThrough(name);
    if (name == "table" || name == "td" || name == "th" || name == "caption") {
      const std::string_view found = innermostOf(
          name == "table" ? std::initializer_list<std::string_view>{"table", "template"}
          : name == "caption"
              ? std::initializer_list<std::string_view>{"caption", "table", "template", "td", "th"}
              : std::initializer_list<std::string_view>{name, "table", "template"});
      if (found == name) closeThrough(name);
      return;
    }
    if (innermost() == name) m_open.pop_back();
  }

  std::vector<std::string> m_open;
};

}  // namespace

std::string htmlBodyContent(std::string_view html) {
  std::optional<HtmlToken> head, headEnd, body, bodyEnd;
  BodyEndShelter shelter;
  forEachHtmlTag(html, [&](const HtmlToken& tag) {
    shelter.take(tag);
    if (tag.name == "head") {
      if (!tag.endTag && !head) head = tag;
      if (tag.endTag && head && !headEnd) headEnd = tag;
    } else if (tag.name == "body") {
      if (!tag.endTag && !body) body = tag;
      // Inside an SVG title or foreignObject, or MathML's text, a body end tag closes nothing, nor inside a
      // table, a select and the other elements that shelter it.
      if (tag.endTag && !tag.insideScopeBoundary && !shelter.shelters()) {
        bodyEnd = tag;
        return false;
      }
    }
    return true;
  });
  const size_t end = bodyEnd ? bodyEnd->from : html.size();
  if (body) return std::string{html.substr(body->to, std::max(end, body->to) - body->to)};
  std::string out{html.substr(0, end)};
  if (head && headEnd && headEnd->to <= end) out.erase(head->from, headEnd->to - head->from);
  return out;
}

}  // namespace quorvan
