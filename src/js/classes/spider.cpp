#include "js/frame/module.h"
#include "webdocs/spider/cls_spider.h"

namespace quorvan::js {

void defineSpider(Module& module) {
  using C = ClsSpider;
  module.eventClass<C>("Spider")
      .talksToServer()
      .oneCommandAtATime()
      .doc(
          "Crawls one web site a page at a time. Each `CrawlNext` downloads the oldest queued page of the "
          "site, queues the links that stay on it, and lists those that lead elsewhere. robots.txt is "
          "obeyed in part: its Disallow lines keep links and redirects within the site from being fetched, "
          "while Allow lines, wildcards and queries in its paths have no effect. "
          "A link stays on the site when its host is `Domain` or a name under it.")
      .logProperties()
      .abortCurrent()
      .heartbeatMs()
      .loadTaskCaller()
      .topic("Crawling")
      .none("Initialize", &C::Initialize, {"domainOrUrl"})
      .doc(
          "Starts a new crawl and forgets the URLs of the last one, keeping the patterns. A text that begins "
          "with \"http\" is a start URL: its host becomes `Domain` and the URL is queued; any other text is "
          "taken as the domain. A text holding CR or LF is refused: nothing changes, nothing is sent, and "
          "`LastMethodSuccess` is false.")
      .none("AddUnspidered", &C::AddUnspidered, {"url"})
      .doc(
          "Queues a URL, which is crawled even if it was queued before. A URL whose host does not contain "
          "`Domain` is left out, and `LastMethodSuccess` is false; with no `Domain` yet, the URL's host "
          "becomes it. A URL holding CR or LF anywhere is left out in the same way, as is one of a scheme "
          "other than http or https, one that names no host, and one whose port is above 65535, with a log "
          "line.")
      .status("CrawlNext", &C::CrawlNext, {}, withAsync)
      .doc(
          "Downloads the oldest queued URL and sorts the links of its page. A URL that fails moves to the "
          "failed list, and the next is tried, until one page came. False when none is left, every URL "
          "tried failed, or the step was aborted.")
      .status("RecrawlLast", &C::RecrawlLast, {}, withAsync)
      .doc(
          "Downloads `LastUrl` again as a crawl step; false when there is no last URL or the download fails.")
      .text("FetchRobotsText", &C::FetchRobotsText, {}, withAsync)
      .doc(
          "The site's robots.txt, asked for at the scheme and port of the first queued URL, once for each "
          "crawl. Null when there is none.")
      .none("SkipUnspidered", &C::SkipUnspidered, {"index"})
      .doc("Removes the queued URL at `index`, from 0; nothing happens for an index outside the queue.")
      .none("SleepMs", &C::SleepMs, {"milliseconds"})
      .doc("Waits `milliseconds`, blocking the thread; a count below 1 returns at once.")
      .property("Domain", &C::get_Domain)
      .doc("The site being crawled, as `Initialize` or the first `AddUnspidered` set it.")
      .property("WindDownCount", &C::get_WindDownCount, &C::put_WindDownCount)
      .doc(
          "Once more pages than this were crawled, their links of the site are no longer queued, while "
          "outbound links are still listed. 0, the default, for no limit.")
      .property("ChopAtQuery", &C::get_ChopAtQuery, &C::put_ChopAtQuery)
      .doc("Whether links lose their query, from '?', when read; false by default.")
      .property("AvoidHttps", &C::get_AvoidHttps, &C::put_AvoidHttps)
      .doc("Whether links that hold \"https:\" are passed over; false by default.")
      .topic("Patterns")
      .none("AddAvoidPattern", &C::AddAvoidPattern, {"pattern"})
      .doc("Passes over links that match `pattern`, in which `*` stands for any text; case is ignored.")
      .none("AddAvoidOutboundLinkPattern", &C::AddAvoidOutboundLinkPattern, {"pattern"})
      .doc("Leaves outbound links that match `pattern` out of the outbound list.")
      .none("AddMustMatchPattern", &C::AddMustMatchPattern, {"pattern"})
      .doc("Follows only links that match one of the patterns added so; with none, every link passes.")
      .text("GetAvoidPattern", &C::GetAvoidPattern, {"index"})
      .doc("The avoid pattern at `index`, from 0; null outside the list.")
      .property("NumAvoidPatterns", &C::get_NumAvoidPatterns)
      .doc("How many avoid patterns were added.")
      .topic("The lists")
      .text("GetUnspideredUrl", &C::GetUnspideredUrl, {"index"})
      .doc("The queued URL at `index`, from 0, oldest first; null outside the queue.")
      .text("GetSpideredUrl", &C::GetSpideredUrl, {"index"})
      .doc("The crawled URL at `index`, in crawl order; null outside the list.")
      .text("GetFailedUrl", &C::GetFailedUrl, {"index"})
      .doc("The URL at `index` of those whose download failed; null outside the list.")
      .text("GetOutboundLink", &C::GetOutboundLink, {"index"})
      .doc(
          "The link at `index` of those that lead off the site, in order of discovery; null outside the "
          "list.")
      .property("NumUnspidered", &C::get_NumUnspidered)
      .doc("How many URLs are queued.")
      .property("NumSpidered", &C::get_NumSpidered)
      .doc("How many pages were crawled.")
      .property("NumFailed", &C::get_NumFailed)
      .doc("How many downloads failed.")
      .property("NumOutboundLinks", &C::get_NumOutboundLinks)
      .doc("How many outbound links were found.")
      .none("ClearSpideredUrls", &C::ClearSpideredUrls)
      .doc("Empties the list of crawled URLs; they are still not queued again.")
      .none("ClearFailedUrls", &C::ClearFailedUrls)
      .doc("Empties the list of failed URLs; they are still not queued again.")
      .none("ClearOutboundLinks", &C::ClearOutboundLinks)
      .doc("Empties the list of outbound links.")
      .topic("The last page")
      .property("LastUrl", &C::get_LastUrl)
      .doc("The URL of the last crawl step.")
      .property("LastHtml", &C::get_LastHtml)
      .doc("The HTML of the last page crawled; empty after a step that downloaded nothing.")
      .property("LastHtmlTitle", &C::get_LastHtmlTitle)
      .doc("The title of the last page.")
      .property("LastHtmlDescription", &C::get_LastHtmlDescription)
      .doc("The description meta tag of the last page.")
      .property("LastHtmlKeywords", &C::get_LastHtmlKeywords)
      .doc("The keywords meta tag of the last page.")
      .property("LastModDateStr", &C::get_LastModDateStr)
      .doc("The Last-Modified header of the last page; empty when it had none.")
      .property("LastFromCache", &C::get_LastFromCache)
      .doc("Whether the last page came from the cache.")
      .property("FinalRedirectUrl", &C::get_FinalRedirectUrl)
      .doc("Where the last download was redirected to; empty when it was not.")
      .property("WasRedirected", &C::get_WasRedirected)
      .doc("Whether the last download was redirected.")
      .topic("URLs")
      .text("CanonicalizeUrl", &C::CanonicalizeUrl, {"url"})
      .doc(
          "One spelling of a URL: without login, fragment, usual port or default document, and with the "
          "host's official name where the host is that name with a prefix. Looks the host up in DNS. Null, "
          "with a log line and nothing looked up, for a text that holds CR, LF or NUL anywhere, or another "
          "control character but TAB, as `AddUnspidered` refuses it, and for one that names no host or "
          "a port above 65535. A URL of a scheme other than http or https keeps it, and drops only that "
          "scheme's usual port.")
      .text("GetUrlDomain", &C::GetUrlDomain, {"url"})
      .doc(
          "The host of a URL, in lower case; null when it has none, and, with a log line, for a text that "
          "holds CR, LF or NUL anywhere, or another control character but TAB.")
      .safeInCallbacks()
      .text("GetBaseDomain", &C::GetBaseDomain, {"domain"})
      .doc("The name under which a host was registered, such as \"example.co.uk\" for \"www.example.co.uk\".")
      .safeInCallbacks()
      .topic("Connections")
      .property("ConnectTimeout", &C::get_ConnectTimeout, &C::put_ConnectTimeout)
      .doc(
          "Seconds to wait for a connection; 10 by default. While `ReadTimeout` is 0, the TLS handshake of "
          "an https connection ends within it too; otherwise `ReadTimeout` bounds the handshake.")
      .property("ReadTimeout", &C::get_ReadTimeout, &C::put_ReadTimeout)
      .doc(
          "Seconds to wait for more of a response; 10 by default. Each read of the TLS handshake of an https "
          "connection waits as long, so a server that accepts the connection and stays silent holds the "
          "fetch of a page for twice this (the TLS 1.3 try and the retry without it), whatever "
          "`ConnectTimeout` says, and a `CrawlNext` that first asks for the site's robots.txt for four "
          "times this.")
      .property("MaxResponseSize", &C::get_MaxResponseSize, &C::put_MaxResponseSize)
      .doc("Pages larger than this many bytes fail; 300,000 by default, 0 for no limit.")
      .property("MaxUrlLen", &C::get_MaxUrlLen, &C::put_MaxUrlLen)
      .doc("Kept for old scripts; the crawl does not read it. 300 by default.")
      .property("UserAgent", &C::get_UserAgent, &C::put_UserAgent)
      .doc(
          "The User-Agent header, and the name looked for in robots.txt; a browser's by default. A value set "
          "here stays through later crawls.")
      .property("PreferIpv6", &C::get_PreferIpv6, &C::put_PreferIpv6)
      .doc("Whether a host with both kinds of address is reached over IPv6.")
      .property("ProxyDomain", &C::get_HttpProxyHostname, &C::put_HttpProxyHostname)
      .doc("The HTTP proxy's host name or IP address; empty, the default, for none.")
      .property("ProxyPort", &C::get_HttpProxyPort, &C::put_HttpProxyPort)
      .doc("The HTTP proxy's port.")
      .property("ProxyLogin", &C::get_HttpProxyUsername, &C::put_HttpProxyUsername)
      .doc("The user name for the HTTP proxy; empty for no login.")
      .property("ProxyPassword", &C::get_HttpProxyPassword, &C::put_HttpProxyPassword)
      .doc("The password for the HTTP proxy.")
      .topic("Cache")
      .property(noNul("CacheDir"), &C::get_CacheDir, &C::put_CacheDir)
      .doc("The directory in which pages are cached; empty, the default, for no cache.")
      .property("FetchFromCache", &C::get_FetchFromCache, &C::put_FetchFromCache)
      .doc("Whether pages are taken from the cache while fresh, once `CacheDir` is set; true by default.")
      .property("UpdateCache", &C::get_UpdateCache, &C::put_UpdateCache)
      .doc("Whether downloaded pages are stored in the cache, once `CacheDir` is set; true by default.");
}

}  // namespace quorvan::js
