#pragma once

#include "core/atomic_value.h"
#include "net/http/cache_store.h"
#include "net/http/http_result.h"

namespace quorvan {

// A stored 200. Its body is still compressed if it came so.
struct CachedResponse {
  // The data of an entry is the offset of the body (4 bytes), the header fields, and the body.
  static std::optional<CachedResponse> fromEntry(CacheEntry entry, LogBase& log);

  // The field that asks the server whether this is still good, as a whole line; or nothing.
  std::string conditionalField() const;

  HttpResponseHeader header;
  DataBuffer body;
  std::string etag;
  bool isStale = false;
};

// The responses that an HTTP object has kept, by URL, and the rules of how long they stay fresh.
struct HttpCache {
  static constexpr int lastModifiedAlgorithm = 1;

  std::optional<CachedResponse> checkHttpCache(std::string_view url, LogBase& log) const;

  // Stores the response unless it forbids that.
  void updateCache(std::string_view url, const HttpResponseHeader& header, ByteView body, LogBase& log) const;

  // After a 304.
  void renew(std::string_view url, const HttpFields& fields, LogBase& log) const;

  QuorvanSysTime computeCacheExpiration(const HttpFields& fields) const;

  CacheStore store;
  AtomicValue<bool> updates = true;
  AtomicValue<bool> fetches = true;
  AtomicValue<bool> ignoreNoCache = false;
  AtomicValue<int> freshnessAlgorithm = lastModifiedAlgorithm;
  AtomicValue<int> lmFactor = 25;                // percent of the time since the last change
  AtomicValue<int> defaultFreshPeriod = 10'080;  // minutes
  // An Expires a year or more away is taken for "never", and the other rules decide instead.
  AtomicValue<bool> ignoresFarExpires = false;

  // Only shown as properties.
  AtomicValue<bool> ignoreMustRevalidate = false;
  AtomicValue<int> maxFreshPeriod = 525'600;
  AtomicValue<int> minFreshPeriod = 30;
};

}  // namespace quorvan
