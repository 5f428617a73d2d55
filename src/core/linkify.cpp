#include "core/linkify.h"

#include "core/ascii.h"
#include "core/parse_engine.h"
#include "core/string_ops.h"

namespace quorvan {
namespace {

constexpr size_t npos = std::string_view::npos;

size_t findUrl(std::string_view text) {
  for (size_t at = indexOfNoCase(text, "http"); at != npos; at = indexOfNoCase(text, "http", at + 1)) {
    const std::string_view rest = text.substr(at);
    if (beginsWithIgnoreCase(rest, "http://") || beginsWithIgnoreCase(rest, "https://")) return at;
  }
  return npos;
}

}  // namespace

std::string linkifyUrls(std::string_view text) {
  std::string html;
  for (size_t start; (start = findUrl(text)) != npos;) {
    const std::string_view url = text.substr(start, text.substr(start).find_first_of(" \t\r\n()<>[]{}"));
    std::string target{url};
    replaceAllOccurrences(target, "\"", "&quot;");
    html.append(text.substr(0, start))
        .append("<a href=\"")
        .append(target)
        .append("\">")
        .append(url)
        .append("</a>");
    text.remove_prefix(start + url.size());
  }
  return html.append(text);
}

std::string linkifyHtmlBody(std::string_view html) {
  ParseEngine in{html};
  const auto captureBefore = [&](std::string_view tag) { return in.capture(indexOfNoCase(in.rest(), tag)); };

  std::string linked{containsSubstringNoCase(in.rest(), "<body") ? captureBefore("<body") : ""};
  while (!in.atEnd()) {
    linked += linkifyUrls(captureBefore("<a"));
    linked += captureBefore("</a");
  }
  return linked;
}

}  // namespace quorvan
