#include "net/http/cls_cache.h"

#include "basics/cls_date_time.h"
#include "files/fs/file_sys.h"
#include "files/time/date_parser.h"
#include "runtime/method_frame.h"

namespace quorvan {

using _qvDateParser::parseRfc822Date;

int ClsCache::get_Level() const {
  const CritSecExitor lock{*this};
  return m_store.getLevel();
}

void ClsCache::put_Level(int level) {
  const CritSecExitor lock{*this};
  m_store.setLevel(level);
}

int ClsCache::get_NumRoots() const {
  const CritSecExitor lock{*this};
  return m_store.getNumRoots();
}

XString ClsCache::get_LastKeyFetched() const {
  const CritSecExitor lock{*this};
  return m_lastKey;
}

XString ClsCache::get_LastEtagFetched() const {
  const CritSecExitor lock{*this};
  return m_lastEntry.etag;
}

XString ClsCache::get_LastExpirationFetchedStr() const {
  const CritSecExitor lock{*this};
  return (m_lastEntry.expiry == 0 ? QuorvanSysTime{} : m_lastEntry.getExpiration()).getRfc822String();
}

bool ClsCache::get_LastHitExpired() const {
  const CritSecExitor lock{*this};
  return m_lastEntry.isExpired();
}

void ClsCache::AddRoot(const XString& path) {
  MethodFrame call{*this, "AddRoot"};
  m_store.addRoot(path);
}

std::optional<XString> ClsCache::GetRoot(int index) {
  MethodFrame call{*this, "GetRoot"};
  return call.finish(m_store.getRoot(index, call.log()));
}

std::optional<XString> ClsCache::GetFilename(const XString& key) {
  MethodFrame call{*this, "GetFilename"};
  return call.finish(m_store.resourceToFilename(key, call.log()));
}

bool ClsCache::IsCached(const XString& key) {
  MethodFrame call{*this, "IsCached"};
  const auto path = m_store.resourceToFilename(key, call.log());
  return path && FileSys::getStatus(*path);
}

bool ClsCache::save(std::string_view key, const std::optional<QuorvanSysTime>& expiry, std::string_view etag,
                    ByteView data, LogBase& log) {
  return expiry && m_store.saveToCache(key, CacheEntry::expiryOf(*expiry), etag, data, log);
}

bool ClsCache::SaveToCacheNoExpire(const XString& key, const XString& etag, ByteView data) {
  MethodFrame call{*this, "SaveToCacheNoExpire"};
  return call.finish(save(key, QuorvanSysTime{}, etag, data, call.log()));
}

bool ClsCache::SaveToCacheDt(const XString& key, ClsDateTime& expiry, const XString& etag, ByteView data) {
  MethodFrame call{*this, "SaveToCacheDt"};
  return call.finish(save(key, expiry.getSysTime(), etag, data, call.log()));
}

bool ClsCache::SaveToCacheStr(const XString& key, const XString& expiry, const XString& etag, ByteView data) {
  MethodFrame call{*this, "SaveToCacheStr"};
  return call.finish(save(key, parseRfc822Date(expiry, call.log()), etag, data, call.log()));
}

bool ClsCache::SaveTextNoExpire(const XString& key, const XString& etag, const XString& text) {
  MethodFrame call{*this, "SaveTextNoExpire"};
  return call.finish(save(key, QuorvanSysTime{}, etag, text.bytes(), call.log()));
}

bool ClsCache::SaveTextDt(const XString& key, ClsDateTime& expiry, const XString& etag, const XString& text) {
  MethodFrame call{*this, "SaveTextDt"};
  return call.finish(save(key, expiry.getSysTime(), etag, text.bytes(), call.log()));
}

bool ClsCache::SaveTextStr(const XString& key, const XString& expiry, const XString& etag,
                           const XString& text) {
  MethodFrame call{*this, "SaveTextStr"};
  return call.finish(save(key, parseRfc822Date(expiry, call.log()), etag, text.bytes(), call.log()));
}

std::optional<DataBuffer> ClsCache::fetch(std::string_view key, LogBase& log) {
  auto entry = m_store.fetchCacheEntry(key, log);
  m_lastKey = entry ? key : "";
  m_lastEntry = entry ? CacheEntry{entry->expiry, entry->etag, {}} : CacheEntry{};
  if (!entry) return std::nullopt;
  return std::move(entry->data);
}

std::optional<DataBuffer> ClsCache::FetchFromCache(const XString& key) {
  MethodFrame call{*this, "FetchFromCache"};
  return call.finish(fetch(key, call.log()));
}

std::optional<XString> ClsCache::FetchText(const XString& key) {
  MethodFrame call{*this, "FetchText"};
  const auto data = call.finish(fetch(key, call.log()));
  if (!data) return std::nullopt;
  return XString{data->text()};
}

std::optional<XString> ClsCache::GetEtag(const XString& key) {
  MethodFrame call{*this, "GetEtag"};
  const auto entry = call.finish(m_store.fetchHeader(key, CacheReader::Etag, call.log()));
  if (!entry) return std::nullopt;
  return entry->etag;
}

Ref<ClsDateTime> ClsCache::GetExpirationDt(const XString& key) {
  MethodFrame call{*this, "GetExpirationDt"};
  const auto entry = call.finish(m_store.fetchHeader(key, CacheReader::Expiry, call.log()));
  return entry ? makeRef<ClsDateTime>(entry->getExpiration()) : nullptr;
}

std::optional<XString> ClsCache::GetExpirationStr(const XString& key) {
  MethodFrame call{*this, "GetExpirationStr"};
  const auto entry = call.finish(m_store.fetchHeader(key, CacheReader::Expiry, call.log()));
  if (!entry) return std::nullopt;
  return entry->getExpiration().getRfc822String();
}

bool ClsCache::UpdateExpirationDt(const XString& key, ClsDateTime& expiry) {
  MethodFrame call{*this, "UpdateExpirationDt"};
  return call.finish(
      m_store.updateExpirationInFile(key, CacheEntry::expiryOf(expiry.getSysTime()), call.log()));
}

bool ClsCache::UpdateExpirationStr(const XString& key, const XString& expiry) {
  MethodFrame call{*this, "UpdateExpirationStr"};
  const auto time = parseRfc822Date(expiry, call.log());
  return call.finish(time && m_store.updateExpirationInFile(key, CacheEntry::expiryOf(*time), call.log()));
}

bool ClsCache::DeleteFromCache(const XString& key) {
  MethodFrame call{*this, "DeleteFromCache"};
  call.log().logData("key", key);
  return call.finish(m_store.deleteEntry(key, call.log()));
}

int ClsCache::DeleteAll() {
  MethodFrame call{*this, "DeleteAll"};
  return m_store.deleteAll(call.log());
}

int ClsCache::DeleteAllExpired() {
  MethodFrame call{*this, "DeleteAllExpired"};
  return m_store.deleteExpired(call.log());
}

int ClsCache::DeleteOlderDt(ClsDateTime& date) {
  MethodFrame call{*this, "DeleteOlderDt"};
  return m_store.deleteOlder(date.getSysTime(), call.log());
}

int ClsCache::DeleteOlderStr(const XString& date) {
  MethodFrame call{*this, "DeleteOlderStr"};
  const auto time = parseRfc822Date(date, call.log());
  return time ? m_store.deleteOlder(*time, call.log()) : -1;
}

}  // namespace quorvan
