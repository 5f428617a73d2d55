#include "docmodel/html/html_tokens.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/string_ops.h"

namespace quorvan {
namespace {

constexpr std::string_view kTextElements[] = {"script",   "style",    "xmp",   "iframe",   "noembed",
                                              "noframes", "textarea", "title", "plaintext"};

bool isSpace(char c) {
  return isWhitespace(c) || c == '\f';
}

}  // namespace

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
  size_t at = 0;
  while ((at = page.find('<', at)) != page.npos) {
    const std::string_view rest = page.substr(at);
    if (rest.starts_with("<!--")) {
      at = skipTo(at + 4, "-->");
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
    while (next < page.size()) {
      while (next < page.size() && (isSpace(page[next]) || page[next] == '/')) ++next;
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
    token.textTo = !endTag && isHtmlTextElement(token.name) ? htmlTextEnd(page, next, token.name) : next;
    if (!visit(token)) return;
    at = token.textTo;
  }
}

}  // namespace quorvan
