// How the spider reads the links of a page, and judges each of them.

#include <array>

#include "core/html_entities.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "core/url_operations.h"
#include "core/wildcard.h"
#include "docmodel/html/html_tokens.h"
#include "net/http/http_fields.h"
#include "text/codecs/url_encode.h"
#include "webdocs/spider/cls_spider.h"

namespace quorvan {
namespace {

constexpr std::array skippedPrefixes{"mailto:", "ftp:", "javascript"};

// Search engines and ad networks. The site of an ad-serving network of one's own is a setting left empty.
constexpr std::array skippedWords{"google", "overture", "doubleclick"};

constexpr std::array skippedExtensions{".zip", ".exe", ".jpg", ".gif", ".jar", ".msi",
                                       ".doc", ".pdf", ".cab", ".psd", ".eps"};

// Click-redirect services whose target follows a marker. The prefixes of web portals are settings left empty.
struct RedirectWrapper {
  std::string_view prefix;
  std::string_view marker;
};
constexpr std::array redirectWrappers{RedirectWrapper{"/redir.php?", "url="}};

bool hasControlChars(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A numeric reference to NUL, which the decoding leaves as it is: "&#0;", "&#x00;". The link it stands in is
// not the one written, so it is passed over, as one whose reference gives CR or LF is.
bool holdsNulReference(std::string_view text) {
  for (size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
    std::string_view rest = text.substr(at + 2);
    const bool hex = rest.starts_with('x') || rest.starts_with('X');
    if (hex) rest.remove_prefix(1);
    const std::string_view digits = hex ? leadingRun(rest, isHexDigit) : leadingRun(rest, isDigit);
    if (!digits.empty() && digits.find_first_not_of('0') == std::string_view::npos) return true;
  }
  return false;
}

// The targets of the page's links, as a browser finds them: the href of each HTML a and area start tag and
// each SVG a start tag (its xlink:href where it has no href) that the tokenizer reads (none in a comment, a
// script, an attribute's value, MathML or a template's content that is no shadow root's), in order, the first
// of a tag, trimmed.
std::vector<std::string> linkTargetsOf(std::string_view html) {
  std::vector<std::string> targets;
  forEachHtmlTag(html, [&](const HtmlToken& tag) {
    if (tag.endTag || tag.inInertTemplate || tag.mathMl) return true;
    const bool svg = tag.foreign;
    if (!htmlTagNamed(tag, "a") && (svg || !htmlTagNamed(tag, "area"))) return true;
    const HtmlTokenAttribute* found = nullptr;
    for (const HtmlTokenAttribute& attribute : tag.attributes()) {
      if (equalsIgnoreCase(attribute.name, "href")) {
        found = &attribute;
        break;
      }
      if (svg && !found && equalsIgnoreCase(attribute.name, "xlink:href")) found = &attribute;
    }
    if (found)
      targets.emplace_back(trimmed(html.substr(found->valueFrom, found->valueTo - found->valueFrom)));
    return true;
  });
  return targets;
}

bool matchesAny(std::string_view url, const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    if (wildcardMatch(url, pattern, Case::Ignore)) return true;
  }
  return false;
}

}  // namespace

bool ClsSpider::isSkippedUrl(std::string_view url) {
  for (const std::string_view prefix : skippedPrefixes) {
    if (beginsWithIgnoreCase(url, prefix)) return true;
  }
  // A tel:, data: or other link is not fetched over HTTP, nor a path on this site.
  const bool isWeb = beginsWithIgnoreCase(url, "http:") || beginsWithIgnoreCase(url, "https:");
  if (hasUrlScheme(url) && !isWeb) return true;
  for (const std::string_view word : skippedWords) {
    if (containsSubstringNoCase(url, word)) return true;
  }
  for (const std::string_view extension : skippedExtensions) {
    const size_t at = indexOfNoCase(url, extension);
    if (at != std::string_view::npos && at + extension.size() == url.size()) return true;
  }
  return false;
}

// A link stays on the site when its host is the domain or a name under it.
bool ClsSpider::isOutboundUrl(std::string_view url) const {
  if (!beginsWithIgnoreCase(url, "http")) return false;
  const std::string_view domain = m_domain;
  if (domain.empty()) return false;
  const std::string host = crackUrl(url).host;
  if (equalsIgnoreCase(host, domain)) return false;
  return !(host.size() > domain.size() && endsWithIgnoreCase(host, domain) &&
           host[host.size() - domain.size() - 1] == '.');
}

void ClsSpider::unwrapRedirectUrl(std::string& url) {
  for (const RedirectWrapper& wrapper : redirectWrappers) {
    if (!url.starts_with(wrapper.prefix)) continue;
    const size_t at = url.find(wrapper.marker);
    if (at != std::string::npos)
      url = _qvUrlEncode::urlDecode(std::string_view{url}.substr(at + wrapper.marker.size()));
    return;
  }
}

std::string ClsSpider::getFullUrl(std::string_view url, std::string_view base) {
  return resolveUrl(base, url);
}

bool ClsSpider::matchesAvoidPattern(std::string_view url) const {
  return matchesAny(url, m_avoidPatterns);
}

bool ClsSpider::matchesAvoidOutboundPattern(std::string_view url) const {
  return matchesAny(url, m_avoidOutboundPatterns);
}

bool ClsSpider::passesMustMatch(std::string_view url) const {
  return m_mustMatchPatterns.empty() || matchesAny(url, m_mustMatchPatterns);
}

// The targets of the page's anchors, as written, each once. The text of a link is not read.
std::vector<std::string> ClsSpider::collectHyperlinks(std::string_view html, LogBase& log) const {
  const LogContextExitor context{log, "collectHyperlinks"};
  const bool verbose = log.isVerbose();
  const auto passOver = [&](std::string_view why, std::string_view value) {
    if (!verbose) return;
    log.logInfo(why);
    log.logData("url", maskedUrl(value));
  };

  std::vector<std::string> links;
  std::unordered_set<std::string> taken;
  for (std::string& value : linkTargetsOf(html)) {
    decodeHtmlEntitiesToUtf8(value);
    // A URL's parser reads the decoded value, and takes its backslashes as '/'.
    replaceChar(value, '\\', '/');
    if (value.empty() || value.front() == '#') continue;
    // Read as written, before its fragment or query is cut off: a link that is no URL is not crawled without
    // the part that makes it none.
    if (holdsNulReference(value) || whyNoUrl(trimmed(value))) {
      log.logInfo("Dropping a link that holds control characters.");
      continue;
    }
    if (verbose) log.logData("href_url", maskedUrl(value));
    if (matchesAvoidPattern(value)) {
      passOver("Excluded by avoid pattern.", value);
      continue;
    }
    if (containsSubstringNoCase(value, "ftp:")) {
      passOver("Skipping FTP links.", value);
      continue;
    }
    // Nor is one that begins with a login and a host without "//", which is no path on this site: cut at
    // a '#' or '?' in its password, what is left would read as one.
    if (namesLoginWithoutAuthority(value)) {
      passOver("Skipping a link that begins with a login without a host.", value);
      continue;
    }
    chopAtFirstChar(value, '#');
    if (m_chopAtQuery) chopAtFirstChar(value, '?');
    if (m_avoidHttps && containsSubstringNoCase(value, "https:")) {
      passOver("Skipping because of AvoidHttps property.", value);
      continue;
    }
    trimWhitespace(value);
    if (value.empty()) continue;

    unwrapRedirectUrl(value);
    if (value.empty()) continue;
    if (verbose) log.logData("finalUrl", maskedUrl(value));
    // A decoded line break would reach the request line.
    if (hasControlChars(value)) {
      log.logInfo("Dropping a link that holds control characters.");
      continue;
    }

    std::string twin = value;
    if (value.starts_with("https://")) {
      replaceFirstOccurrence(twin, "https://", "http://");
    } else {
      replaceFirstOccurrence(twin, "http://", "https://");
    }
    if (taken.contains(value) || taken.contains(twin)) {
      if (verbose) log.logInfo("URL already in hashmap.");
      continue;
    }
    if (verbose) log.logInfo("Adding URL to hashmap.");
    taken.insert(value);
    links.push_back(std::move(value));
  }
  return links;
}

}  // namespace quorvan
