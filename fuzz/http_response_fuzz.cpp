// Everything that is read from a response's header, and from the files that responses leave behind.
#include "core/log_base.h"
#include "net/http/body_decoding.h"
#include "net/http/cookie_store.h"
#include "net/http/http_cache.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView bytes{data, size};
  const UrlObject url = crackUrl("https://www.example.com/a/b");
  LogNull log;
  CacheEntry::fromHeader(bytes);
  CachedResponse::fromEntry({0, {}, DataBuffer{bytes}}, log);
  maskedHeader(asText(bytes));

  CookieMgr cookies;
  cookies.cookieDir = "memory";
  // Bytes that parse as a header go through the redirect, range, proxy, cache and cookie readers.
  // Others are tried as cookie XML, and the run ends if that fails too.
  if (const auto header = HttpResponseHeader::parseResponseHeader(asText(bytes))) {
    header->getRedirectUrl(url.text, log);
    header->getRangeStart();
    header->getProxyAuthMethod();
    HttpCache{}.computeCacheExpiration(header->fields);
    convertResponseBodyToUtf8(bytes, *header, log);
    cookies.checkSaveCookies(url.host, header->fields, nullptr, log);
  } else if (!cookies.setDomainCookiesXml(url.host, asText(bytes), log)) {
    return 0;
  }
  // Both branches lead here, so cookies stored from a header or from XML are looked up for the
  // same host they were stored under.
  cookies.addCookies(url, nullptr, log);
  return 0;
}
