#include "webdocs/spider/cls_spider.h"

#include "core/ascii.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "core/url_operations.h"
#include "docmodel/html/html_help.h"
#include "files/time/date_parser.h"
#include "net/http/http_fields.h"
#include "net/http/url_normal_form.h"
#include "net/socket/host_resolver.h"
#include "platform/clock.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

constexpr int spiderTimeoutSeconds = 10;
constexpr uint32_t spiderMaxResponseSize = 300'000;

// Why the crawl cannot ask for a URL, or null: it asks for every URL over HTTP, at a host and a port.
const char* whyNotCrawled(const UrlObject& parts) {
  if (!parts.scheme.empty() && parts.scheme != "http" && parts.scheme != "https")
    return "The URL's scheme is not http or https.";
  // A host or port that holds a line end is refused where the URL is asked for, with that reason.
  if (!parts.holdsLineEnd()) {
    if (const char* why = whyPortRefused(parts, false)) return why;
  }
  if (trimmed(parts.host).empty()) return "No domain in URL";
  return nullptr;
}

template <class List>
std::optional<XString> elementAt(const List& list, int index) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return std::nullopt;
  return XString{list[static_cast<size_t>(index)]};
}

}  // namespace

ClsSpider::ClsSpider() {
  put_ReadTimeout(spiderTimeoutSeconds);
  put_ConnectTimeout(spiderTimeoutSeconds);
  put_MimicFireFox(true);
  m_control.followRedirects = true;
  m_control.maxResponseSize = spiderMaxResponseSize;
  m_control.cache.updates = true;
  m_control.cache.fetches = true;
  m_control.redirectCheck = [this](std::string_view url, LogBase& log) { return mayRedirectTo(url, log); };
}

// A caller's own agent name stays through later crawls.
void ClsSpider::put_UserAgent(const XString& text) {
  _clsHttp::put_UserAgent(text);
  put_MimicFireFox(false);
  put_MimicIE(false);
}

void ClsSpider::ImitateIe() {
  put_MimicFireFox(false);
  put_MimicIE(true);
}

XString ClsSpider::get_LastHtmlTitle() const {
  const CritSecExitor lock{*this};
  return XString{_qvHtmlHelp::getTitle(m_lastHtml)};
}

XString ClsSpider::get_LastHtmlDescription() const {
  const CritSecExitor lock{*this};
  return XString{_qvHtmlHelp::getDescription(m_lastHtml)};
}

XString ClsSpider::get_LastHtmlKeywords() const {
  const CritSecExitor lock{*this};
  return XString{_qvHtmlHelp::getKeywords(m_lastHtml)};
}

std::optional<UnixTime> ClsSpider::get_LastModDate() const {
  const CritSecExitor lock{*this};
  LogNull quiet;
  const auto date = _qvDateParser::parseRfc822Date(m_lastModDateStr, quiet);
  if (!date) return std::nullopt;
  return UnixTime{std::chrono::seconds{date->toUnixTime64()}};
}

XString ClsSpider::get_CacheDir() const {
  const CritSecExitor lock{*this};
  LogNull quiet;
  return XString{m_control.cache.store.getRoot(0, quiet).value_or("")};
}

void ClsSpider::put_CacheDir(const XString& directory) {
  const CritSecExitor lock{*this};
  m_control.cache.store.clearRoots();
  if (!directory.isEmpty()) m_control.cache.store.addRoot(directory);
}

void ClsSpider::clearCrawl() {
  m_outbound.clear();
  m_spidered.clear();
  m_unspidered.clear();
  m_failed.clear();
  m_seen.clear();
  m_robotsFetched = false;
  m_robotsOrigin.clear();
}

void ClsSpider::Initialize(const XString& domainOrUrl) {
  MethodFrame call{*this, "Initialize"};
  call.log().logData("domain", maskedUrl(domainOrUrl.getUtf8()));
  // The domain names robots.txt and the host of every request: a text that is no URL is refused before
  // anything changes, or is asked.
  const std::optional<std::string_view> written = givenUrl(domainOrUrl.view(), call.log());
  if (!written) return (void)call.fail();
  // A domain is taken as it is given; a start URL as every URL is read.
  const bool isUrl = beginsWithIgnoreCase(*written, "http");
  const UrlObject start = crackUrl(*written);
  // A start URL that the queue would leave out starts no crawl.
  if (const char* why = isUrl ? whyNotCrawled(start) : nullptr) return (void)call.fail(why);
  m_domain = isUrl ? XString{start.host} : domainOrUrl;
  clearCrawl();
  if (isUrl && !addUnspidered(std::string{*written}, call.log())) return (void)call.fail();
  call.finish(true);
}

void ClsSpider::Reinitialize(const XString& domain, bool clearAvoid, bool clearMustMatch,
                             bool clearAvoidOutbound) {
  const CritSecExitor lock{*this};
  m_domain = domain;
  if (clearAvoid) m_avoidPatterns.clear();
  if (clearMustMatch) m_mustMatchPatterns.clear();
  if (clearAvoidOutbound) m_avoidOutboundPatterns.clear();
  clearCrawl();
}

// The host test here is looser than that of links: a host that holds the domain anywhere is taken.
bool ClsSpider::addUnspidered(const std::string& url, LogBase& log) {
  const UrlObject parts = crackUrl(url);
  if (const char* why = whyNotCrawled(parts)) return log.fail(why, "scheme", parts.scheme);
  const std::string_view host = trimmed(parts.host);
  if (m_domain.isEmpty()) m_domain = parts.host;
  if (!containsSubstringNoCase(host, m_domain)) return false;

  if (m_robotsOrigin.empty()) {
    m_robotsOrigin = (parts.tls ? "https://" : "http://") + m_domain.getUtf8();
    const int usualPort = parts.tls ? UrlObject::httpsPort : UrlObject::httpPort;
    if (!parts.unreadPort.empty()) {
      m_robotsOrigin += ':' + parts.unreadPort;
    } else if (parts.port != usualPort) {
      m_robotsOrigin += ':' + std::to_string(parts.port);
    }
  }
  m_unspidered.push_back(url);
  m_seen.insert(url);
  return true;
}

void ClsSpider::AddUnspidered(const XString& url) {
  MethodFrame call{*this, "AddUnspidered"};
  call.log().logData("url", maskedUrl(url.getUtf8()));
  // Checked as given: the normal form would drop a part that holds the character, and crawl what is left.
  const std::optional<std::string_view> written = givenUrl(url.view(), call.log());
  if (!written) return (void)call.fail();
  call.finish(addUnspidered(normalizeUrl(withUnreservedDecoded(*written)), call.log()));
}

bool ClsSpider::CrawlNext(ProgressEvent* events) {
  MethodFrame call{*this, "CrawlNext", events};
  return call.finish(crawl(0, *call.monitor(), call.log()));
}

bool ClsSpider::Crawl(int index, ProgressEvent* events) {
  MethodFrame call{*this, "Crawl", events};
  call.log().logDataLong("index", index);
  if (index < 0) return call.fail("No unspidered URLs remaining.");
  return call.finish(crawl(static_cast<size_t>(index), *call.monitor(), call.log()));
}

bool ClsSpider::RecrawlLast(ProgressEvent* events) {
  MethodFrame call{*this, "RecrawlLast", events};
  if (m_lastUrl.isEmpty()) return call.fail("No URL to re-crawl");
  if (!addUnspidered(m_lastUrl.getUtf8(), call.log())) return call.fail("The last URL is not of the site.");
  return crawl(m_unspidered.size() - 1, *call.monitor(), call.log());
}

// One step: downloads the URL at the index, and failing that the next, until one page came or none is left.
// An abort ends the step.
bool ClsSpider::crawl(size_t index, ProgressMonitor& monitor, LogBase& log) {
  const LogContextExitor context{log, "_crawl"};
  m_lastHtml.clear();
  m_lastUrl.clear();
  // With nothing to crawl, nothing is asked of the site, robots.txt included.
  if (index >= m_unspidered.size()) return log.fail("No unspidered URLs remaining.");
  if (m_obeyRobotsTxt && !m_robotsFetched) (void)fetchRobotsText(monitor, log);

  for (;;) {
    if (index >= m_unspidered.size()) return log.fail("No unspidered URLs remaining.");
    std::string url = std::move(m_unspidered[index]);
    m_unspidered.erase(m_unspidered.begin() + static_cast<ptrdiff_t>(index));
    m_lastUrl = url;
    m_lastModDateStr.clear();
    log.logData("url", maskedUrl(url));

    Partial<XString> page = httpRequestStr("GET", url, &monitor, log);
    if (!page) {
      m_failed.push_back(std::move(url));
      if (monitor.isAborted(log)) return log.fail("The crawl was aborted.");
      continue;
    }

    m_spidered.push_back(url);
    m_lastModDateStr = XString{m_lastResult.response.fields.get("Last-Modified")};
    std::string base = url;
    if (m_lastResult.wasRedirected) {
      base = m_lastResult.finalRedirectUrl;
      if (isOutboundUrl(base)) {
        if (!matchesAvoidOutboundPattern(base)) m_outbound.push_back(base);
        m_lastHtml = std::move(page.value);
        return true;
      }
    }
    processPage(base, page.value, monitor, log);
    m_lastHtml = std::move(page.value);
    return true;
  }
}

void ClsSpider::processPage(std::string_view base, std::string_view html, ProgressMonitor& monitor,
                            LogBase& log) {
  const LogContextExitor context{log, "processPage"};
  const int windDown = m_windDownCount;
  const bool addNew = windDown == 0 || static_cast<int64_t>(m_spidered.size()) <= windDown;
  std::vector<std::string> links = collectHyperlinks(html, log);

  const LogContextExitor urls{log, "processUrls"};
  log.logDataLong("bAddNewUnspidered", addNew ? 1 : 0);
  for (std::string& link : links) processUrl(std::move(link), addNew, base, monitor, log);
}

void ClsSpider::processUrl(std::string link, bool addNew, std::string_view base, ProgressMonitor& monitor,
                           LogBase& log) {
  if (link.empty() || link.front() == '#') return;
  const bool verbose = log.isVerbose();
  const auto drop = [&](std::string_view why) {
    if (verbose) log.logInfo(why);
  };
  if (verbose) {
    log.logInfo("------------------");
    log.logData("url", maskedUrl(link));
  }
  if (isSkippedUrl(link)) return drop("Skipping this URL..");

  // RFC 3986, section 6.2.2: unreserved characters are decoded before the dot segments go, so that robots.txt
  // judges, and the site is asked for, the page that a server would serve: "/a/%2e%2e/private" is "/private".
  link = getFullUrl(withUnreservedDecoded(link), base);
  if (verbose) log.logData("fullUrl", maskedUrl(link));
  // A link of another scheme that names no host, as "https:z.html" on an http page, names no page to fetch.
  if (!hasSchemeAndAuthority(link)) return drop("Skipping this URL, which names no host..");
  // Nor is a link that the queue would leave out listed, on the site or off it.
  if (const char* why = whyNotCrawled(crackUrl(link))) return drop(why);
  if (matchesAvoidPattern(link)) return drop("Excluded by avoid pattern.");
  if (!passesMustMatch(link)) return drop("Excluded by must-match pattern.");

  chopAtFirstChar(link, '#');
  link = normalizeUrl(link);

  // http and https name the same page.
  std::string twin = link;
  if (link.starts_with("https://")) {
    replaceFirstOccurrence(twin, "https://", "http://");
  } else {
    replaceFirstOccurrence(twin, "http://", "https://");
  }
  if (wasSeen(link) || wasSeen(twin)) return drop("Already visited. Skipping...");
  m_seen.insert(link);

  if (isOutboundUrl(link)) {
    if (verbose) log.logInfo("This is an 'outside' URL.");
    if (matchesAvoidOutboundPattern(link)) return drop("Excluded by avoid-out pattern");
    drop("Adding to outside URLs list.");
    m_outbound.push_back(std::move(link));
    return;
  }

  if (m_obeyRobotsTxt && robotsDisallows(link, monitor, log)) return drop("Excluded by robots.txt");
  if (!addNew) return;

  // So are a host and the same host with "www." in front.
  std::string variant = link;
  if (containsSubstring(link, "//www.")) {
    if (replaceFirstOccurrence(variant, "//www.", "//") && wasSeen(variant))
      return drop("URL already visited (1)");
  } else if (replaceFirstOccurrence(variant, "http://", "http://www.") && wasSeen(variant)) {
    return drop("URL already visited (2)");
  }

  if (verbose) log.logData("urlToAdd", maskedUrl(link));
  drop("Adding to unspidered list.");
  m_unspidered.push_back(std::move(link));
}

std::optional<XString> ClsSpider::FetchRobotsText(ProgressEvent* events) {
  MethodFrame call{*this, "FetchRobotsText", events};
  if (!fetchRobotsText(*call.monitor(), call.log())) return call.fail();
  return call.finish(std::optional<XString>{m_robotsText});
}

bool ClsSpider::fetchRobotsText(ProgressMonitor& monitor, LogBase& log) {
  if (m_robotsFetched) {
    log.logInfo("Returning cached-in-memory robots.txt");
    return !m_robotsText.empty();
  }
  m_robotsFetched = true;
  m_robotsText.clear();
  m_robotsRules = {};

  const std::string url =
      (m_robotsOrigin.empty() ? "http://" + m_domain.getUtf8() : m_robotsOrigin) + "/robots.txt";
  const bool fetches = m_control.cache.fetches;
  const bool updates = m_control.cache.updates;
  m_control.cache.fetches = false;
  m_control.cache.updates = false;
  log.logData("robotsUrl", maskedUrl(url));
  Partial<XString> text = httpRequestStr("GET", url, &monitor, log);
  m_control.cache.fetches = fetches;
  m_control.cache.updates = updates;

  if (!text) {
    log.logInfo("No robots.txt found");
    return false;
  }
  m_robotsText = std::move(text.value.getUtf8Sb_rw());
  m_robotsRules = RobotsRules{m_robotsText};
  log.logInfo("Fetched robots.txt");
  return true;
}

bool ClsSpider::robotsDisallows(std::string_view url, ProgressMonitor& monitor, LogBase& log) {
  if (!m_robotsFetched) (void)fetchRobotsText(monitor, log);
  return rulesDisallow(url);
}

bool ClsSpider::rulesDisallow(std::string_view url) const {
  if (m_robotsRules.empty()) return false;
  return m_robotsRules.disallows(crackUrl(url).path, get_UserAgent());
}

// A redirect within the site is held to robots.txt before it is followed, as a link is. A step fetches
// robots.txt before its page, and while robots.txt itself is fetched there are no rules yet.
bool ClsSpider::mayRedirectTo(std::string_view url, LogBase& log) const {
  if (!m_obeyRobotsTxt || isOutboundUrl(url) || !rulesDisallow(url)) return true;
  log.logData("redirectUrl", maskedUrl(url));
  return log.fail("Excluded by robots.txt: the redirect is not followed.");
}

void ClsSpider::AddAvoidPattern(const XString& pattern) {
  const CritSecExitor lock{*this};
  m_avoidPatterns.push_back(pattern.getUtf8());
}

void ClsSpider::AddAvoidOutboundLinkPattern(const XString& pattern) {
  const CritSecExitor lock{*this};
  m_avoidOutboundPatterns.push_back(pattern.getUtf8());
}

void ClsSpider::AddMustMatchPattern(const XString& pattern) {
  const CritSecExitor lock{*this};
  m_mustMatchPatterns.push_back(pattern.getUtf8());
}

std::optional<XString> ClsSpider::GetAvoidPattern(int index) {
  const CritSecExitor lock{*this};
  return elementAt(m_avoidPatterns, index);
}

std::optional<XString> ClsSpider::GetUnspideredUrl(int index) {
  const CritSecExitor lock{*this};
  return elementAt(m_unspidered, index);
}

std::optional<XString> ClsSpider::GetSpideredUrl(int index) {
  const CritSecExitor lock{*this};
  return elementAt(m_spidered, index);
}

std::optional<XString> ClsSpider::GetFailedUrl(int index) {
  const CritSecExitor lock{*this};
  return elementAt(m_failed, index);
}

std::optional<XString> ClsSpider::GetOutboundLink(int index) {
  const CritSecExitor lock{*this};
  return elementAt(m_outbound, index);
}

void ClsSpider::SkipUnspidered(int index) {
  const CritSecExitor lock{*this};
  if (index >= 0 && static_cast<size_t>(index) < m_unspidered.size())
    m_unspidered.erase(m_unspidered.begin() + index);
}

void ClsSpider::ClearSpideredUrls() {
  MethodFrame call{*this, "ClearSpideredUrls"};
  m_spidered.clear();
}

void ClsSpider::ClearFailedUrls() {
  MethodFrame call{*this, "ClearFailedUrls"};
  m_failed.clear();
}

void ClsSpider::ClearOutboundLinks() {
  const CritSecExitor lock{*this};
  m_outbound.clear();
}

void ClsSpider::AddNotedUrl(const XString& url) {
  const CritSecExitor lock{*this};
  m_noted.insert(url.getUtf8());
}

bool ClsSpider::IsNotedUrl(const XString& url) const {
  const CritSecExitor lock{*this};
  return m_noted.contains(url.getUtf8());
}

std::optional<XString> ClsSpider::CanonicalizeUrl(const XString& url) {
  LightFrame call{*this, "CanonicalizeUrl"};
  // Refused as AddUnspidered refuses it: the normal form would drop the part that holds the character.
  const std::optional<std::string_view> written = givenUrl(url.view(), call.log());
  if (!written) return call.fail();
  // A text without a host has no normal form: one made of the rest would name no site.
  const UrlObject parts = crackUrl(*written);
  if (parts.host.empty() || !parts.portOutOfRange.empty()) {
    call.log().logData("url", maskedUrl(url.getUtf8()));
    return call.fail(parts.host.empty() ? "No domain in URL" : whyPortRefused(parts, false));
  }
  SocketParams sp{call.monitor()};
  return XString{canonicalizeUrl(*written, sp, call.log())};
}

std::optional<XString> ClsSpider::GetUrlDomain(const XString& url) {
  LightFrame call{*this, "GetUrlDomain"};
  const std::optional<std::string_view> written = givenUrl(url.view(), call.log());
  if (!written) return call.fail();
  std::string host = crackUrl(*written).host;
  if (host.empty()) return std::nullopt;
  return XString{std::move(host)};
}

std::optional<XString> ClsSpider::GetBaseDomain(const XString& domain) {
  return XString{getBaseDomain(domain)};
}

void ClsSpider::SleepMs(int milliseconds) {
  if (milliseconds > 0) platform::sleepMs(static_cast<uint32_t>(milliseconds));
}

}  // namespace quorvan
