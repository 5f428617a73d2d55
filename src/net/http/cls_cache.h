#pragma once

#include "net/http/cache_store.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsDateTime;

// `Cache`: bytes or text by key, each with an expiry and an ETag.
class ClsCache final : public ClsBase {
public:
  int get_Level() const;
  void put_Level(int level);
  int get_NumRoots() const;
  XString get_LastKeyFetched() const;
  XString get_LastEtagFetched() const;
  XString get_LastExpirationFetchedStr() const;
  bool get_LastHitExpired() const;

  void AddRoot(const XString& path);
  std::optional<XString> GetRoot(int index);
  std::optional<XString> GetFilename(const XString& key);
  bool IsCached(const XString& key);

  bool SaveToCacheNoExpire(const XString& key, const XString& etag, ByteView data);
  bool SaveToCacheDt(const XString& key, ClsDateTime& expiry, const XString& etag, ByteView data);
  bool SaveToCacheStr(const XString& key, const XString& expiry, const XString& etag, ByteView data);
  bool SaveTextNoExpire(const XString& key, const XString& etag, const XString& text);
  bool SaveTextDt(const XString& key, ClsDateTime& expiry, const XString& etag, const XString& text);
  bool SaveTextStr(const XString& key, const XString& expiry, const XString& etag, const XString& text);

  std::optional<DataBuffer> FetchFromCache(const XString& key);
  std::optional<XString> FetchText(const XString& key);
  std::optional<XString> GetEtag(const XString& key);
  Ref<ClsDateTime> GetExpirationDt(const XString& key);
  std::optional<XString> GetExpirationStr(const XString& key);
  bool UpdateExpirationDt(const XString& key, ClsDateTime& expiry);
  bool UpdateExpirationStr(const XString& key, const XString& expiry);

  bool DeleteFromCache(const XString& key);
  int DeleteAll();
  int DeleteAllExpired();
  int DeleteOlderDt(ClsDateTime& date);
  int DeleteOlderStr(const XString& date);

private:
  // Nothing stands for a date that could not be read.
  bool save(std::string_view key, const std::optional<QuorvanSysTime>& expiry, std::string_view etag,
            ByteView data, LogBase& log);
  std::optional<DataBuffer> fetch(std::string_view key, LogBase& log);

  CacheStore m_store;
  std::string m_lastKey;
  CacheEntry m_lastEntry;  // without its data
};

}  // namespace quorvan
