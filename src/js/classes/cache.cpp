#include "basics/cls_date_time.h"
#include "js/frame/module.h"
#include "net/http/cls_cache.h"

namespace quorvan::js {

void defineCache(Module& module) {
  using C = ClsCache;
  module.plainClass<C>("Cache")
      .logProperties()
      .property("Level", &C::get_Level, &C::put_Level)
      .property("NumRoots", &C::get_NumRoots)
      .property("LastKeyFetched", &C::get_LastKeyFetched)
      .property("LastEtagFetched", &C::get_LastEtagFetched)
      .property("LastExpirationFetchedStr", &C::get_LastExpirationFetchedStr)
      .property("LastHitExpired", &C::get_LastHitExpired)
      .none("AddRoot", &C::AddRoot, {"path"})
      .text("GetRoot", &C::GetRoot, {"index"})
      .text("GetFilename", &C::GetFilename, {"key"})
      .test("IsCached", &C::IsCached, {"key"})
      .status("SaveToCacheNoExpire", &C::SaveToCacheNoExpire, {"key", "etag", "data"})
      .status("SaveToCacheDt", &C::SaveToCacheDt, {"key", "expiry", "etag", "data"})
      .status("SaveToCacheStr", &C::SaveToCacheStr, {"key", "expiry", "etag", "data"})
      .status("SaveTextNoExpire", &C::SaveTextNoExpire, {"key", "etag", "text"})
      .status("SaveTextDt", &C::SaveTextDt, {"key", "expiry", "etag", "text"})
      .status("SaveTextStr", &C::SaveTextStr, {"key", "expiry", "etag", "text"})
      .bytes("FetchFromCache", &C::FetchFromCache, {"key"})
      .text("FetchText", &C::FetchText, {"key"})
      .text("GetEtag", &C::GetEtag, {"key"})
      .object("GetExpirationDt", &C::GetExpirationDt, {"key"})
      .text("GetExpirationStr", &C::GetExpirationStr, {"key"})
      .status("UpdateExpirationDt", &C::UpdateExpirationDt, {"key", "expiry"})
      .status("UpdateExpirationStr", &C::UpdateExpirationStr, {"key", "expiry"})
      .status("DeleteFromCache", &C::DeleteFromCache, {"key"})
      .count("DeleteAll", &C::DeleteAll)
      .count("DeleteAllExpired", &C::DeleteAllExpired)
      .count("DeleteOlderDt", &C::DeleteOlderDt, {"date"})
      .count("DeleteOlderStr", &C::DeleteOlderStr, {"date"});
}

}  // namespace quorvan::js
