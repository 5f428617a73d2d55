#pragma once

#include <deque>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "net/http/cls_http_base.h"
#include "webdocs/spider/robots_rules.h"

namespace quorvan {

// Crawls one web site a page at a time. Each step downloads the oldest queued page of the site and sorts its
// links into the queue, the outbound links, or nothing; robots.txt is obeyed.
class ClsSpider final : public _clsHttp {
public:
  ClsSpider();

  void put_UserAgent(const XString& text) override;

  bool get_AvoidHttps() const { return m_avoidHttps; }
  void put_AvoidHttps(bool avoid) { setLocked(m_avoidHttps, avoid); }
  bool get_ChopAtQuery() const { return m_chopAtQuery; }
  void put_ChopAtQuery(bool chop) { setLocked(m_chopAtQuery, chop); }
  int get_WindDownCount() const { return m_windDownCount; }
  void put_WindDownCount(int count) { m_windDownCount = count; }
  bool get_ObeyRobotsTxt() const { return m_obeyRobotsTxt; }
  void put_ObeyRobotsTxt(bool obey) { m_obeyRobotsTxt = obey; }

  XString get_Domain() const { return locked(m_domain); }
  XString get_LastUrl() const { return locked(m_lastUrl); }
  XString get_LastModDateStr() const { return locked(m_lastModDateStr); }
  XString get_LastHtml() const { return locked(m_lastHtml); }
  XString get_LastHtmlTitle() const;
  XString get_LastHtmlDescription() const;
  XString get_LastHtmlKeywords() const;
  std::optional<UnixTime> get_LastModDate() const;

  int get_NumUnspidered() const { return sizeOf(m_unspidered); }
  int get_NumSpidered() const { return sizeOf(m_spidered); }
  int get_NumFailed() const { return sizeOf(m_failed); }
  int get_NumOutboundLinks() const { return sizeOf(m_outbound); }
  int get_NumAvoidPatterns() const { return sizeOf(m_avoidPatterns); }

  XString get_CacheDir() const;
  void put_CacheDir(const XString& directory);
  bool get_FetchFromCache() const { return m_control.cache.fetches; }
  void put_FetchFromCache(bool fetch) { m_control.cache.fetches = fetch; }
  bool get_UpdateCache() const { return m_control.cache.updates; }
  void put_UpdateCache(bool update) { m_control.cache.updates = update; }
  // Only kept: the crawl does not read it.
  int get_MaxUrlLen() const { return m_maxUrlLen; }
  void put_MaxUrlLen(int length) { m_maxUrlLen = length; }

  void Initialize(const XString& domainOrUrl);
  void AddUnspidered(const XString& url);
  bool CrawlNext(ProgressEvent* events);
  bool RecrawlLast(ProgressEvent* events);
  std::optional<XString> FetchRobotsText(ProgressEvent* events);

  void AddAvoidPattern(const XString& pattern);
  void AddAvoidOutboundLinkPattern(const XString& pattern);
  void AddMustMatchPattern(const XString& pattern);
  std::optional<XString> GetAvoidPattern(int index);
  std::optional<XString> GetUnspideredUrl(int index);
  std::optional<XString> GetSpideredUrl(int index);
  std::optional<XString> GetFailedUrl(int index);
  std::optional<XString> GetOutboundLink(int index);
  void SkipUnspidered(int index);
  void ClearSpideredUrls();
  void ClearFailedUrls();
  void ClearOutboundLinks();

  std::optional<XString> CanonicalizeUrl(const XString& url);
  std::optional<XString> GetUrlDomain(const XString& url);
  std::optional<XString> GetBaseDomain(const XString& domain);
  void SleepMs(int milliseconds);

  // For the library's own use.
  bool Crawl(int index, ProgressEvent* events);
  void Reinitialize(const XString& domain, bool clearAvoid, bool clearMustMatch, bool clearAvoidOutbound);
  void AddNotedUrl(const XString& url);
  bool IsNotedUrl(const XString& url) const;
  void ImitateIe();

  // The rules of links, which the crawl applies and tests reach directly.
  static bool isSkippedUrl(std::string_view url);
  bool isOutboundUrl(std::string_view url) const;
  static void unwrapRedirectUrl(std::string& url);
  static std::string getFullUrl(std::string_view url, std::string_view base);
  std::vector<std::string> collectHyperlinks(std::string_view html, LogBase& log) const;

private:
  template <class List>
  int sizeOf(const List& list) const {
    const CritSecExitor lock{*this};
    return static_cast<int>(list.size());
  }

  void clearCrawl();
  bool addUnspidered(const std::string& url, LogBase& log);
  bool crawl(size_t index, ProgressMonitor& monitor, LogBase& log);
  void processPage(std::string_view base, std::string_view html, ProgressMonitor& monitor, LogBase& log);
  void processUrl(std::string link, bool addNew, std::string_view base, ProgressMonitor& monitor,
                  LogBase& log);
  bool fetchRobotsText(ProgressMonitor& monitor, LogBase& log);
  bool robotsDisallows(std::string_view url, ProgressMonitor& monitor, LogBase& log);
  bool rulesDisallow(std::string_view url) const;
  bool mayRedirectTo(std::string_view url, LogBase& log) const;
  bool matchesAvoidPattern(std::string_view url) const;
  bool matchesAvoidOutboundPattern(std::string_view url) const;
  bool passesMustMatch(std::string_view url) const;
  bool wasSeen(const std::string& url) const { return m_seen.contains(url); }

  bool m_avoidHttps = false;
  bool m_chopAtQuery = false;
  AtomicValue<int> m_windDownCount = 0;
  AtomicValue<bool> m_obeyRobotsTxt = true;
  AtomicValue<int> m_maxUrlLen = 300;

  // robots.txt is asked for once between two initialisations, at the scheme and port of the first URL queued.
  bool m_robotsFetched = false;
  std::string m_robotsText;
  RobotsRules m_robotsRules;
  std::string m_robotsOrigin;

  std::unordered_set<std::string> m_seen;
  std::unordered_set<std::string> m_noted;
  std::deque<std::string> m_unspidered;
  std::vector<std::string> m_spidered;
  std::vector<std::string> m_failed;
  std::vector<std::string> m_outbound;
  std::vector<std::string> m_avoidPatterns;
  std::vector<std::string> m_avoidOutboundPatterns;
  std::vector<std::string> m_mustMatchPatterns;

  XString m_domain;
  XString m_lastUrl;
  XString m_lastModDateStr;
  XString m_lastHtml;
};

}  // namespace quorvan
