// The head of a page: reading its meta tags, title and base, and editing its declarations.
#include "core/log_base.h"
#include "core/string_ops.h"
#include "docmodel/html/html_help.h"
#include "text/convert/charset_naming.h"
#include "text/convert/code_page.h"

namespace quorvan {
namespace {

constexpr size_t kNotFound = std::string_view::npos;

// Where "<name" stands with the name ending there, so that "<head" does not find <header>.
size_t findTag(std::string_view html, std::string_view opening, size_t from = 0) {
  for (size_t at = indexOfNoCase(html, opening, from); at != kNotFound;
       at = indexOfNoCase(html, opening, at + 1)) {
    const size_t next = at + opening.size();
    if (next == html.size() || containsChar(" \t\r\n/>", html[next])) return at;
  }
  return kNotFound;
}

// The position of the '>' of the first such tag.
size_t findEndOfTag(std::string_view html, std::string_view opening) {
  return html.find('>', findTag(html, opening));
}

// Steps through the tags of one name.
class TagScanner {
public:
  TagScanner(std::string_view html, std::string_view opening) : m_html{html}, m_opening{opening} {}

  bool next() {
    m_start = findTag(m_html, m_opening, m_end);
    if (m_start == kNotFound) return false;

    m_end = std::min(findClosingBracket(), m_html.size() - 1) + 1;
    m_clean = _qvHtmlHelp::cleanHtmlTag(m_html.substr(m_start, m_end - m_start));
    return true;
  }

  size_t start() const { return m_start; }
  size_t end() const { return m_end; }
  std::string value(std::string_view name) const { return _qvHtmlHelp::getAttrValue(m_clean, name); }
  bool has(std::string_view name, std::string_view wanted) const {
    return equalsIgnoreCase(value(name), wanted);
  }

  // The content of <meta http-equiv="header">.
  std::string headerValue(std::string_view header) const {
    return has("HTTP-EQUIV", header) ? value("content") : "";
  }

private:
  size_t findClosingBracket() {
    constexpr std::string_view kStops = ">\"'";
    for (size_t at = m_start; m_quotesPairUp; ++at) {
      at = m_html.find_first_of(kStops, at);
      if (at != kNotFound && m_html[at] == '>') return at;
      if (at != kNotFound) at = m_html.find(m_html[at], at + 1);
      m_quotesPairUp = at != kNotFound;
    }
    return m_html.find('>', m_start);
  }

  std::string_view m_html;
  std::string_view m_opening;
  size_t m_start = 0;
  size_t m_end = 0;
  std::string m_clean;

  // Once a search has run off the end, quotes are ignored: searching again for every tag would take for ever.
  bool m_quotesPairUp = true;
};

template <class Test>
void removeTagsIf(std::string& html, std::string_view opening, Test isUnwanted) {
  std::string kept;
  size_t copied = 0;
  for (TagScanner tag{html, opening}; tag.next();) {
    if (!isUnwanted(tag)) continue;
    kept.append(html, copied, tag.start() - copied);
    copied = tag.end();
  }
  html.replace(0, copied, kept);
}

// What follows `key` in a value such as "text/html; charset=utf-8".
std::optional<std::string> parameterOf(std::string_view content, std::string_view key) {
  const auto halves = separateAt(content, key, Case::Ignore);
  if (!halves) return std::nullopt;

  for (const char stop : {'"', ';', ' '}) {
    if (containsChar(halves->after, stop)) return std::string{getBefore(halves->after, {&stop, 1})};
  }
  return std::string{halves->after};
}

// Nothing if the tag is no declaration. A Content-Type without a charset is one, and declares an empty name.
std::optional<std::string> charsetDeclaredBy(const TagScanner& meta) {
  if (std::string charset = meta.value("charset"); !charset.empty()) return charset;

  const std::string content = meta.headerValue("content-type");
  if (content.empty()) return std::nullopt;
  return parameterOf(content, "CHARSET=").value_or("");
}

void insertAt(std::string& html, size_t position, std::string_view text) {
  if (position != kNotFound) html.insert(position, text);
}

void insertAfterTag(std::string& html, std::string_view opening, std::string_view text) {
  if (const size_t end = findEndOfTag(html, opening); end != kNotFound) html.insert(end + 1, text);
}

void addHead(std::string& html) {
  const bool hasBody = findTag(html, "<body") != kNotFound;
  replaceFirstOccurrence(html, "<HTML>", "<html>");
  replaceFirstOccurrence(html, hasBody ? "<BODY" : "</HTML>", hasBody ? "<body" : "</html>");

  insertAfterTag(html, "<html", hasBody ? "<head>" : "<head></head>");
  insertAt(html, findTag(html, "<body"), "</head>");
}

}  // namespace

std::string _qvHtmlHelp::getMetaContent(std::string_view html, std::string_view name) {
  for (TagScanner meta{html, "<meta"}; meta.next();) {
    std::string content = meta.has("NAME", name) ? meta.value("content") : meta.headerValue(name);
    if (!content.empty()) return content;
  }
  return {};
}

std::string _qvHtmlHelp::getDescription(std::string_view html) {
  return std::string{trimmed(getMetaContent(html, "description"))};
}

std::string _qvHtmlHelp::getKeywords(std::string_view html) {
  return std::string{trimmed(getMetaContent(html, "keywords"))};
}

std::string _qvHtmlHelp::getTitle(std::string_view html) {
  const size_t end = findEndOfTag(html, "<title");
  if (end == kNotFound) return {};

  const auto halves = separateAt(html.substr(end + 1), "</title>", Case::Ignore);
  return halves ? std::string{trimmed(halves->before)} : "";
}

std::string _qvHtmlHelp::getBaseHref(std::string_view html) {
  return getAttrValue(getBetween(html, "<base ", ">", Case::Ignore).value_or(""), "href");
}

std::optional<std::string> _qvHtmlHelp::getMetaRefreshUrl(std::string_view html) {
  for (TagScanner meta{html, "<meta"}; meta.next();) {
    if (const std::string content = meta.headerValue("refresh"); !content.empty())
      return parameterOf(content, "URL=");
  }
  return std::nullopt;
}

std::string _qvHtmlHelp::getCharset(std::string_view html, bool* declaresWide) {
  if (declaresWide) *declaresWide = false;
  const auto isCredible = [&](std::string_view name) {
    const bool isWide = codepage::isWide(CharsetNaming::charsetToCodePage(name));
    if (isWide && declaresWide) *declaresWide = true;
    return !isWide;
  };

  for (TagScanner meta{html, "<meta"}; meta.next();) {
    const auto name = charsetDeclaredBy(meta);
    if (name && isCredible(*name)) return CharsetNaming::normalize(*name);
  }

  if (!containsSubstringNoCase(html, "<?xml ")) return {};
  const std::string_view name = getBetween(html, "encoding=\"", "\"", Case::Ignore).value_or("");
  return isCredible(name) ? CharsetNaming::normalize(name) : "";
}

std::optional<int> _qvHtmlHelp::markedCodePage(std::string_view bytes) {
  for (const int codePage : {codepage::kUtf8, codepage::kUtf16Le, codepage::kUtf16Be}) {
    if (bytes.starts_with(codepage::byteOrderMark(codePage))) return codePage;
  }
  return std::nullopt;
}

std::string _qvHtmlHelp::getDocumentCharset(std::string_view bytes, bool* declaresWide) {
  if (declaresWide) *declaresWide = false;
  if (const std::optional<int> marked = markedCodePage(bytes)) {
    return *marked == codepage::kUtf8 ? "utf-8" : *marked == codepage::kUtf16Le ? "utf-16le" : "utf-16be";
  }
  return getCharset(bytes, declaresWide);
}

void _qvHtmlHelp::removeCharsetMetaTags(std::string& html) {
  removeTagsIf(html, "<meta", [](const TagScanner& meta) { return charsetDeclaredBy(meta).has_value(); });
}

void _qvHtmlHelp::removeBaseTags(std::string& html) {
  removeTagsIf(html, "<base", [](const TagScanner&) { return true; });
}

bool _qvHtmlHelp::ensureHtmlSkeleton(std::string& html) {
  const size_t oldSize = html.size();
  const auto lacks = [&](std::string_view opening) { return findTag(html, opening) == kNotFound; };

  if (lacks("<html")) html.insert(0, "<html>");
  if (lacks("</html")) html += "</html>";
  if (lacks("<head")) addHead(html);
  if (lacks("<body")) {
    replaceFirstOccurrence(html, "</HEAD>", "</head>");
    insertAfterTag(html, "</head", "<body>");
  }
  if (lacks("</body")) {
    replaceFirstOccurrence(html, "</HTML>", "</html>");
    insertAt(html, findTag(html, "</html"), "</body>");
  }
  return html.size() != oldSize;
}

bool _qvHtmlHelp::addCharsetMetaTag(std::string& html, std::string_view charset, LogBase& log) {
  LogContextExitor context{log, "addCharsetMetaTag", log.isVerbose()};
  if (log.isVerbose()) log.logData("charset", charset);

  ensureHtmlSkeleton(html);
  size_t end = findEndOfTag(html, "<head");
  if (end == kNotFound) {
    if (log.isVerbose()) log.logError("Failed to replace HTML head tag.");
    return false;
  }

  // An empty head written "<head/>" gets its end tag, without which what follows would count as the head's.
  const bool isEmptyHead = html[end - 1] == '/';
  if (isEmptyHead) html.erase(--end, 1);
  html.insert(end + 1, R"(<META http-equiv="Content-Type" content="text/html;charset=)" +
                           std::string{charset} + (isEmptyHead ? "\"></head>" : "\">"));
  return true;
}

}  // namespace quorvan
