#include "net/http/http_cache.h"

#include <algorithm>
#include <climits>

#include "core/ascii.h"
#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/log_base.h"
#include "core/numbers.h"
#include "files/time/date_parser.h"

namespace quorvan {
namespace {

constexpr uint32_t offsetSize = 4;
constexpr int64_t minDefaultFreshSeconds = 600;

std::optional<std::string_view> findDirective(const HttpFields& fields, std::string_view name) {
  for (const std::string_view value : fields.findAll("Cache-Control")) {
    for (const std::string_view directive : split(value, ',', quotesAndEscapes)) {
      const NameValueView pair = splitNameValue(directive, true);
      if (equalsIgnoreCase(pair.name, name)) return pair.value;
    }
  }
  return std::nullopt;
}

// Empty when the response may be stored.
std::string_view reasonNotToStore(const HttpFields& fields) {
  if (findDirective(fields, "no-cache") || findDirective(fields, "no-store") ||
      findDirective(fields, "max-age") == "0" || findDirective(fields, "s-maxage") == "0")
    return "Not updating cache because of cache-control directive";
  if (fields.hasToken("Pragma", "no-cache")) return "Not updating cache because of no-cache pragma";
  return fields.get("Expires") == "0" ? "Not updating cache because of Expires=0 header" : "";
}

std::optional<QuorvanSysTime> dateField(const HttpFields& fields, std::string_view name) {
  LogNull quiet;
  return fields.has(name) ? _qvDateParser::parseRfc822Date(fields.get(name), quiet) : std::nullopt;
}

}  // namespace

std::optional<CachedResponse> CachedResponse::fromEntry(CacheEntry entry, LogBase& log) {
  ByteReader in{entry.data};
  const uint32_t bodyOffset = in.u32le();
  const std::string_view fields = asText(in.bytes(bodyOffset - offsetSize));
  if (!in.ok() || bodyOffset < offsetSize)
    return log.fail("Bad offset in cache file", "cacheEntryOffset", bodyOffset);

  CachedResponse response{HttpResponseHeader::fromCachedHeader(fields), {}, entry.etag, entry.isExpired()};
  response.body = std::move(entry.data);
  response.body.removeHead(bodyOffset);
  return response;
}

std::string CachedResponse::conditionalField() const {
  std::string line;
  if (!etag.empty()) {
    appendField(line, "If-None-Match", etag);
  } else if (const auto modified = header.fields.find("Last-Modified")) {
    appendField(line, "If-Modified-Since", *modified);
  }
  return line;
}

std::optional<CachedResponse> HttpCache::checkHttpCache(std::string_view url, LogBase& log) const {
  if (!fetches || store.getNumRoots() == 0) return std::nullopt;

  const LogContextExitor context{log, "checkHttpCache"};
  auto entry = store.fetchCacheEntry(url, log);
  auto response = entry ? CachedResponse::fromEntry(std::move(*entry), log) : std::nullopt;
  if (response) log.logInfo(response->isStale ? "cache entry expired." : "cache hit.");
  return response;
}

void HttpCache::updateCache(std::string_view url, const HttpResponseHeader& header, ByteView body,
                            LogBase& log) const {
  if (!updates) return;

  const LogContextExitor context{log, "updateCache"};
  if (header.statusCode != HttpStatus::Ok)
    return log.logInfo("Not updating cache because status code != 200");
  if (const auto reason = reasonNotToStore(header.fields); !ignoreNoCache && !reason.empty())
    return log.logInfo(reason);

  const QuorvanSysTime expiration = computeCacheExpiration(header.fields);
  const std::string_view etag = header.fields.get("ETag");
  log.logData("UrlToCache", maskedUrl(url));
  log.logData("NewExpireTime", expiration.getRfc822String());
  log.logData("Etag", etag);

  const std::string fields = header.fields.toText();
  DataBuffer data;
  ByteWriter{data}.u32le(static_cast<uint32_t>(offsetSize + fields.size()));
  data.appendStr(fields);
  data.append(body);

  if (!store.saveToCache(url, CacheEntry::expiryOf(expiration), etag, data, log))
    return log.logError("Cache not updated.");
  log.logInfo("Cache updated.");
}

void HttpCache::renew(std::string_view url, const HttpFields& fields, LogBase& log) const {
  const LogContextExitor context{log, "bodyFromCache"};
  log.logInfo("Updating cache entry with new expiration.");

  const QuorvanSysTime expiration = computeCacheExpiration(fields);
  if (store.updateExpirationInFile(url, CacheEntry::expiryOf(expiration), log))
    log.logData("newExpiration", expiration.getRfc822String());
}

QuorvanSysTime HttpCache::computeCacheExpiration(const HttpFields& fields) const {
  const int64_t now = QuorvanFileTime::getCurrentGmt().unixTime;
  const auto after = [&](int64_t seconds) {
    return QuorvanSysTime::fromUnixTime(now + std::clamp<int64_t>(seconds, 0, INT_MAX));
  };

  const int64_t maxAge = parseNumber<int64_t>(findDirective(fields, "max-age").value_or("")).value_or(0);
  if (maxAge != 0) return after(maxAge);
  constexpr int64_t farSeconds = int64_t{366} * 86'400;
  if (const auto expires = dateField(fields, "Expires");
      expires && !(ignoresFarExpires && expires->toUnixTime64() - now >= farSeconds))
    return *expires;

  const auto modified = dateField(fields, "Last-Modified");
  const int64_t age = modified ? std::min<int64_t>(now - modified->toUnixTime64(), INT_MAX) : 0;
  if (freshnessAlgorithm == lastModifiedAlgorithm && age > 0) return after(age * lmFactor / 100);
  return after(std::max(int64_t{60} * defaultFreshPeriod, minDefaultFreshSeconds));
}

}  // namespace quorvan
