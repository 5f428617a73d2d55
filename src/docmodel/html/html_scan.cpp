// Scanning HTML as text: declarations, hidden link targets, linked domains and marked sections.
#include "docmodel/html/html_scan.h"

#include <optional>

#include "core/ascii.h"
#include "core/parse_engine.h"
#include "core/string_ops.h"
#include "docmodel/html/html_help.h"
#include "docmodel/html/html_tokens.h"

namespace quorvan {
namespace {

constexpr size_t kNotFound = std::string_view::npos;

std::string_view cutAtFirstOf(std::string_view text, std::string_view stops) {
  return text.substr(0, text.find_first_of(stops));
}

// A decoded character may not begin or end markup or an attribute, nor be a control character.
bool mayDecodeTo(unsigned value) {
  return value >= 0x20 && value < 0x7F && !containsChar("\"'<>", static_cast<char>(value));
}

// The decimal number of "&#NNN", or nothing past 0xFFFF.
unsigned readDecimal(std::string_view digits) {
  unsigned value = 0;
  for (const char digit : digits) {
    value = value * 10 + static_cast<unsigned>(digit - '0');
    if (value > 0xFFFF) return value;
  }
  return value;
}

void appendDecoded(std::string_view in, std::string& out) {
  for (size_t i = 0; i < in.size();) {
    const char c = in[i];
    // Escapes of bytes above 0x7F are left for whoever knows the charset.
    if (c == '%' && i + 2 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '7' && isHexDigit(in[i + 2])) {
      const auto value = static_cast<unsigned>(hexDigitValue(in[i + 1]) * 16 + hexDigitValue(in[i + 2]));
      if (mayDecodeTo(value)) {
        out += static_cast<char>(value);
      } else {
        out.append(in.substr(i, 3));
      }
      i += 3;
    } else if (c == '&' && i + 1 < in.size() && in[i + 1] == '#') {
      const std::string_view digits = leadingRun(in.substr(i + 2), isDigit);
      const unsigned value = readDecimal(digits);
      if (digits.empty() || !mayDecodeTo(value)) {
        out.append("&#");
        i += 2;
        continue;
      }
      out += static_cast<char>(value);
      i += 2 + digits.size();
      if (i < in.size() && in[i] == ';') ++i;
    } else {
      out += c;
      ++i;
    }
  }
}

// The host of "scheme://user@host:port/path".
std::string_view hostOf(std::string_view url) {
  if (const size_t scheme = url.find("://"); scheme != kNotFound) url.remove_prefix(scheme + 3);
  url = cutAtFirstOf(url, "/?#\\");
  if (const size_t at = url.rfind('@'); at != kNotFound) url.remove_prefix(at + 1);
  return cutAtFirstOf(url, ":");
}

// Where a section's marker starts and where its end marker ends, searched exactly.
struct Section {
  size_t start;
  size_t innerStart;
  size_t innerEnd;
  size_t end;
};

std::optional<Section> findSection(std::string_view html, std::string_view name) {
  const std::string opening = "<!--" + std::string{name} + " -->";
  const std::string closing = "<!--/" + std::string{name} + " -->";
  const size_t start = html.find(opening);
  if (start == kNotFound) return std::nullopt;
  const size_t innerEnd = html.find(closing, start + opening.size());
  if (innerEnd == kNotFound) return std::nullopt;
  return Section{start, start + opening.size(), innerEnd, innerEnd + closing.size()};
}

}  // namespace

void _qvHtml::decodeUrlEscapes(std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  appendDecoded(text, decoded);
  text = std::move(decoded);
}

// Comments and declarations are dropped as the tokenizer reads them; a "<!" in a script, a style, a
// textarea, a title, an attribute value or SVG's CDATA section is text. A comment that the page leaves open
// ends at the next '>'.
void _qvHtml::removeDeclarations() {
  const std::string_view page = m_html;
  std::string kept;
  size_t copied = 0;
  forEachHtmlToken(
      page, [](const HtmlToken&) { return true; },
      [&](const HtmlMarkup& markup) {
        if (markup.kind == HtmlMarkup::Kind::CData || page.compare(markup.from, 2, "<!") != 0) return;
        kept.append(page, copied, markup.from - copied);
        const size_t gt = markup.closed ? markup.to - 1 : page.find('>', markup.from);
        copied = gt == kNotFound ? page.size() : gt + 1;
      });
  if (copied == 0) return;
  kept.append(page, copied);
  m_html = std::move(kept);
}

// The escapes are decoded inside each anchor start tag as the tokenizer reads it, however it is spelled, to
// its '>'.
void _qvHtml::unSpamify() {
  removeDeclarations();

  const std::string_view page = m_html;
  std::string rebuilt;
  size_t copied = 0;
  forEachHtmlTag(page, [&](const HtmlToken& tag) {
    if (tag.endTag || tag.name != "a") return true;
    // After "<a", whatever blank or '/' follows it.
    const size_t inside = tag.from + 2;
    rebuilt.append(page, copied, inside - copied);
    appendDecoded(page.substr(inside, tag.to - inside), rebuilt);
    copied = tag.to;
    return true;
  });
  if (copied == 0) return;
  rebuilt.append(page, copied);
  m_html = std::move(rebuilt);
}

void _qvHtml::collectLinkedDomains(std::vector<std::string>& domains) const {
  const std::string text = toLowerAscii(m_html);
  for (const std::string_view scheme : {"http://", "https://"}) {
    for (size_t at = text.find(scheme); at != kNotFound;) {
      const std::string_view rest = std::string_view{text}.substr(at + scheme.size());
      std::string_view link;
      if (at > 0 && text[at - 1] == '"') {
        link = cutAtFirstOf(rest, "\">");
        // The authority ends at the path: an '@' after that names no user.
        std::string_view authority = cutAtFirstOf(link, "/?#\\");
        if (const size_t user = authority.find('@'); user != kNotFound) authority.remove_prefix(user + 1);
        at += scheme.size() + link.size();
        link = cutAtFirstOf(authority, "+&%)");
      } else {
        link = cutAtFirstOf(rest, "\"><) \t\n\r,;/'+]");
        at += scheme.size() + link.size();
      }

      std::string domain{link};
      decodeUrlEscapes(domain);
      if (containsChar(domain, '.')) domains.push_back(std::string{scheme} + domain);
      at = text.find(scheme, at);
    }
  }
}

void _qvHtml::collectUniqueHosts(std::unordered_set<std::string>& hosts) const {
  std::vector<std::string> domains;
  collectLinkedDomains(domains);
  for (const std::string& domain : domains) hosts.emplace(hostOf(domain));
}

void _qvHtml::getAnchorTargets(std::vector<std::string>& targets) const {
  constexpr std::string_view kHref = "href=\"";
  for (size_t at = indexOfNoCase(m_html, kHref); at != kNotFound; at = indexOfNoCase(m_html, kHref, at + 1)) {
    std::string_view target = cutAtFirstOf(std::string_view{m_html}.substr(at + kHref.size()), "\">");
    if (const size_t user = target.find('@'); user != kNotFound) target.remove_prefix(user + 1);
    target = cutAtFirstOf(target, "?&+%\\");
    if (!target.empty()) targets.emplace_back(target);
  }
}

void _qvHtml::getAnchorHrefs(std::vector<std::string>& hrefs) {
  std::vector<std::string> anchors;
  getTagsByName("a", true, anchors);
  for (const std::string& anchor : anchors) {
    if (std::string href = _qvHtmlHelp::getAttrValue(anchor, "href"); !href.empty())
      hrefs.push_back(std::move(href));
  }
}

void _qvHtml::getTagsByName(std::string_view name, bool clean, std::vector<std::string>& tags) {
  const std::string opening = '<' + toLowerAscii(name) + ' ';
  replaceAllOccurrences(m_html, '<' + toUpperAscii(name) + ' ', opening);

  for (size_t at = indexOfNoCase(m_html, opening); at != kNotFound;
       at = indexOfNoCase(m_html, opening, at + 1)) {
    ParseEngine in{std::string_view{m_html}.substr(at)};
    std::string tag{in.captureToNextUnquotedCharIso2022('>')};
    if (clean) tag = _qvHtmlHelp::cleanHtmlTag(tag);
    if (!tag.empty()) tags.push_back(std::move(tag));
  }
}

void _qvHtml::removeMarkedSection(std::string_view name) {
  if (const auto section = findSection(m_html, name))
    m_html.erase(section->start, section->end - section->start);
}

void _qvHtml::replaceMarkedSection(std::string_view name, std::string_view replacement) {
  if (const auto section = findSection(m_html, name))
    m_html.replace(section->innerStart, section->innerEnd - section->innerStart, replacement);
}

}  // namespace quorvan
