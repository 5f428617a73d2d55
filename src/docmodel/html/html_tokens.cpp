#include "docmodel/html/html_tokens.h"

#include <algorithm>
#include <iterator>

#include "core/ascii.h"
#include "core/string_ops.h"

namespace quorvan {
namespace {

constexpr std::string_view kTextElements[] = {"script",   "style",    "xmp",   "iframe",   "noembed",
                                              "noframes", "textarea", "title", "plaintext"};

bool isSpace(char c) {
  return isWhitespace(c) || c == '\f';
}

// Start tags that end SVG or MathML content: the element opened goes into the page's HTML.
constexpr std::string_view kForeignBreakouts[] = {
    "b",     "big",     "blockquote", "body", "br",   "center", "code", "dd",   "dl",   "dt", "em",
    "embed", "h1",      "h2",         "h3",   "h4",   "h5",     "h6",   "head", "hr",   "i",  "img",
    "li",    "listing", "menu",       "meta", "nobr", "ol",     "p",    "pre",  "ruby", "s",  "small",
    "span",  "strong",  "strike",     "sub",  "sup",  "table",  "tt",   "u",    "ul",   "var"};

constexpr size_t kMaxForeignDepth = 256;

bool breaksOutOfForeign(const HtmlToken& tag) {
  if (tag.name == "font") {
    // Only a font that sets its color, face or size.
    return std::any_of(tag.attributes.begin(), tag.attributes.end(), [](const HtmlTokenAttribute& attribute) {
      return equalsIgnoreCase(attribute.name, "color") || equalsIgnoreCase(attribute.name, "face") ||
             equalsIgnoreCase(attribute.name, "size");
    });
  }
  return std::find(std::begin(kForeignBreakouts), std::end(kForeignBreakouts), tag.name) !=
         std::end(kForeignBreakouts);
}

// Elements of SVG or MathML whose content is HTML again.
bool isIntegrationPoint(std::string_view outer, std::string_view name) {
  if (outer == "svg") return name == "foreignobject" || name == "desc" || name == "title";
  return name == "mi" || name == "mo" || name == "mn" || name == "ms" || name == "mtext";
}

}  // namespace

size_t htmlCommentEnd(std::string_view page, size_t from) {
  // "<!-->" and "<!--->" are empty comments; otherwise "-->" ends one, and so does "--!>".
  if (page.substr(from).starts_with(">")) return from + 1;
  if (page.substr(from).starts_with("->")) return from + 2;
  for (size_t at = from; (at = page.find("--", at)) != page.npos; ++at) {
    if (page.substr(at + 2).starts_with(">")) return at + 3;
    if (page.substr(at + 2).starts_with("!>")) return at + 4;
  }
  return page.npos;
}

std::string htmlRawTextSafe(std::string_view text, std::string_view name) {
  // "<\/" reads as "</" in a style sheet's strings, names and URLs, and cannot end the element.
  const std::string endTag = "</" + std::string{name};
  std::string out;
  size_t copied = 0;
  for (size_t found = 0; (found = indexOfNoCase(text, endTag, found)) != text.npos; found += endTag.size()) {
    out.append(text, copied, found + 1 - copied).append("\\");
    copied = found + 1;
  }
  out.append(text, copied);
  return out;
}

bool isHtmlTextElement(std::string_view name) {
  return std::find(std::begin(kTextElements), std::end(kTextElements), name) != std::end(kTextElements);
}

size_t htmlTextEnd(std::string_view page, size_t from, std::string_view name) {
  if (name == "plaintext") return page.size();
  const std::string endTag = "</" + std::string{name};
  for (size_t found = from; (found = indexOfNoCase(page, endTag, found)) != page.npos; ++found) {
    const size_t after = found + endTag.size();
    if (after < page.size() && (isSpace(page[after]) || page[after] == '/' || page[after] == '>'))
      return found;
  }
  return page.size();
}

void forEachHtmlTag(std::string_view page, const std::function<bool(const HtmlToken&)>& visit) {
  const auto skipTo = [&](size_t from, std::string_view end) {
    const size_t found = indexOfNoCase(page, end, from);
    return found == page.npos ? page.size() : found + end.size();
  };
  HtmlToken token;
  // The SVG and MathML elements open around the tag, each with whether its content is SVG or MathML (an
  // integration point's is HTML). There, raw-text names open no raw text, and CDATA sections hold text.
  std::vector<std::pair<std::string, bool>> foreign;
  const auto inForeign = [&] { return !foreign.empty() && foreign.back().second; };
  size_t at = 0;
  while ((at = page.find('<', at)) != page.npos) {
    const std::string_view rest = page.substr(at);
    if (rest.starts_with("<!--")) {
      at = htmlCommentEnd(page, at + 4);
      if (at == page.npos) return;
      continue;
    }
    if (inForeign() && rest.starts_with("<![CDATA[")) {
      at = skipTo(at + 9, "]]>");
      continue;
    }
    if (rest.starts_with("<!") || rest.starts_with("<?")) {
      at = skipTo(at + 2, ">");
      continue;
    }
    const bool endTag = rest.starts_with("</");
    const size_t nameStart = at + (endTag ? 2 : 1);
    if (nameStart >= page.size() || !isAlpha(page[nameStart])) {
      // "</" before anything but a letter is a comment to the next '>'; a '<' so placed is text.
      at = endTag && nameStart < page.size() ? skipTo(nameStart, ">") : at + 1;
      continue;
    }
    size_t next = nameStart;
    while (next < page.size() && !isSpace(page[next]) && page[next] != '/' && page[next] != '>') ++next;
    token.name = toLowerAscii(page.substr(nameStart, next - nameStart));
    token.endTag = endTag;
    token.from = at;
    token.attributes.clear();
    bool closed = false;
    bool selfClosing = false;
    while (next < page.size()) {
      selfClosing = false;
      while (next < page.size() && (isSpace(page[next]) || page[next] == '/'))
        selfClosing = page[next++] == '/';
      if (next >= page.size()) break;
      if (page[next] == '>') {
        closed = true;
        ++next;
        break;
      }
      HtmlTokenAttribute attribute;
      const size_t attributeStart = next;
      ++next;
      while (next < page.size() && !isSpace(page[next]) && page[next] != '/' && page[next] != '=' &&
             page[next] != '>')
        ++next;
      attribute.name = page.substr(attributeStart, next - attributeStart);
      size_t afterName = next;
      while (afterName < page.size() && isSpace(page[afterName])) ++afterName;
      if (afterName >= page.size() || page[afterName] != '=') {
        attribute.valueFrom = attribute.valueTo = next;
        token.attributes.push_back(attribute);
        continue;
      }
      next = afterName + 1;
      while (next < page.size() && isSpace(page[next])) ++next;
      attribute.hasValue = true;
      attribute.quote = next < page.size() && (page[next] == '"' || page[next] == '\'') ? page[next] : '\0';
      attribute.valueFrom = attribute.quote ? next + 1 : next;
      attribute.valueTo = attribute.valueFrom;
      if (attribute.quote) {
        attribute.valueTo = page.find(attribute.quote, attribute.valueFrom);
        // An attribute left open: what follows is its value, not markup.
        if (attribute.valueTo == page.npos) {
          next = page.size();
          break;
        }
        next = attribute.valueTo + 1;
      } else {
        while (attribute.valueTo < page.size() && !isSpace(page[attribute.valueTo]) &&
               page[attribute.valueTo] != '>')
          ++attribute.valueTo;
        next = attribute.valueTo;
      }
      token.attributes.push_back(attribute);
    }
    if (!closed) return;
    token.to = next;
    if (endTag) {
      const auto open = std::find_if(foreign.rbegin(), foreign.rend(),
                                     [&](const auto& element) { return element.first == token.name; });
      if (open != foreign.rend()) foreign.erase(std::prev(open.base()), foreign.end());
    } else if (inForeign() && breaksOutOfForeign(token)) {
      while (inForeign()) foreign.pop_back();
    }
    const bool foreignContent = inForeign();
    // Past this depth a page nests no further: each tag's search of the elements open stays bounded.
    if (!endTag && !selfClosing && foreign.size() < kMaxForeignDepth) {
      if (token.name == "svg" || token.name == "math") {
        foreign.emplace_back(token.name, true);
      } else if (foreignContent && isIntegrationPoint(foreign.back().first, token.name)) {
        foreign.emplace_back(token.name, false);
      }
    }
    token.textTo = !endTag && !foreignContent && isHtmlTextElement(token.name)
                       ? htmlTextEnd(page, next, token.name)
                       : next;
    if (!visit(token)) return;
    at = token.textTo;
  }
}

}  // namespace quorvan
