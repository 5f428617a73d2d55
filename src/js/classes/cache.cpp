/*
 * Registers the JavaScript class Cache, a store of bytes or text in files, found by key. A script
 * adds at least one root first, since saving fails and GetFilename gives null without one. The
 * Save members differ in two ways only, bytes or text and how the expiry is given, and the two
 * Fetch members record the key, ETag and expiry of what they found in the Last properties. Those
 * properties are shared by both, so each fetch overwrites what the one before it left.
 */
#include "basics/cls_date_time.h"
#include "js/frame/module.h"
#include "net/http/cls_cache.h"

namespace quorvan::js {

// Expiry does not hide an entry: IsCached and both Fetch members still find it, and LastHitExpired
// tells that it is stale. This permits a cheap refresh. A script fetches the entry, sees that it
// has expired, asks the server with LastEtagFetched, and if the content is unchanged calls
// UpdateExpirationDt instead of saving the data again. Level is clamped, so 5 becomes 2 and -1
// becomes 0; it is part of where files lie, so changing it on a filled cache makes lookups go to
// other paths.
void defineCache(Module& module) {
  using C = ClsCache;
  // An entry without expiry reads differently by route: LastExpirationFetchedStr gives the form
  // with year 0, GetExpirationStr the one of 30 December 1899, so a test for one does not catch
  // the other. DeleteAll and the DeleteOlder members go by a file's depth, not by its origin, so a
  // root should hold nothing but the cache. DeleteOlderDt judges by the time of last writing and
  // DeleteAllExpired by the stored expiry. DeleteOlderStr is a `signedCount` because it gives -1
  // for a date that does not parse, which differs from 0, nothing deleted.
  module.plainClass<C>("Cache")
      .doc(
          "A file cache of bytes or text by key, such as a URL, each entry with an expiry and an ETag. "
          "Each entry is one file, named after the MD5 of its key, under one of the roots.")
      .logProperties()
      .topic("Where entries go")
      .none("AddRoot", &C::AddRoot, {"path"})
      .doc(
          "Adds the directory `path` as a root, \".\" when empty; a root already there is not added twice. "
          "Keys are spread over the roots by their MD5.")
      .property("NumRoots", &C::get_NumRoots)
      .doc("The number of roots.")
      .text("GetRoot", &C::GetRoot, {"index"})
      .doc("Root `index`, counted from 0, ending with \"/\"; null for an index out of range.")
      .property("Level", &C::get_Level, &C::put_Level)
      .doc(
          "How many levels of directories, 0 to 2 (the default is 0), lie between a root and its entries; "
          "other numbers are clamped. Change it only while the cache is empty.")
      .text("GetFilename", &C::GetFilename, {"key"})
      .doc("The path of the file that holds, or would hold, the entry of `key`; null without roots.")
      .test("IsCached", &C::IsCached, {"key"})
      .doc("Whether an entry for `key` is there, expired or not.")
      .topic("Saving")
      .status("SaveToCacheNoExpire", &C::SaveToCacheNoExpire, {"key", "etag", "data"})
      .doc(
          "Saves the bytes of `data` under `key`, replacing any entry it had, with no expiry; false without "
          "roots, for an ETag of 8000 bytes or more, or when the file cannot be written.\n"
          "@param etag The entry's ETag; may be empty.")
      .status("SaveToCacheDt", &C::SaveToCacheDt, {"key", "expiry", "etag", "data"})
      .doc(
          "As `SaveToCacheNoExpire`, with the entry expiring at `expiry`.\n"
          "@param etag The entry's ETag; may be empty.")
      .status("SaveToCacheStr", &C::SaveToCacheStr, {"key", "expiry", "etag", "data"})
      .doc(
          "As `SaveToCacheNoExpire`, with the entry expiring at `expiry`, an RFC 822 date such as \"Tue, "
          "15 Nov 1994 08:12:31 GMT\"; false when it does not parse.\n"
          "@param etag The entry's ETag; may be empty.")
      .status("SaveTextNoExpire", &C::SaveTextNoExpire, {"key", "etag", content("text")})
      .doc(
          "As `SaveToCacheNoExpire`, with `text` in UTF-8.\n"
          "@param etag The entry's ETag; may be empty.")
      .status("SaveTextDt", &C::SaveTextDt, {"key", "expiry", "etag", content("text")})
      .doc(
          "As `SaveToCacheDt`, with `text` in UTF-8.\n"
          "@param etag The entry's ETag; may be empty.")
      .status("SaveTextStr", &C::SaveTextStr, {"key", "expiry", "etag", content("text")})
      .doc(
          "As `SaveToCacheStr`, with `text` in UTF-8.\n"
          "@param etag The entry's ETag; may be empty.")
      .topic("Fetching")
      .bytes("FetchFromCache", &C::FetchFromCache, {"key"})
      .doc(
          "The bytes of the entry of `key`, even when it has expired (see `LastHitExpired`); an empty "
          "Buffer, and false `LastMethodSuccess`, when there is none or its file is broken.")
      .text("FetchText", &C::FetchText, {"key"})
      .doc(
          "The entry of `key` as UTF-8 text, whole, as the `SaveText` members stored it; null when there is "
          "none.")
      .property("LastKeyFetched", &C::get_LastKeyFetched)
      .doc("The key of the last fetch; empty when it found nothing.")
      .property("LastEtagFetched", &C::get_LastEtagFetched)
      .doc("The ETag of the entry that the last fetch found; empty when it found none.")
      .property("LastExpirationFetchedStr", &C::get_LastExpirationFetchedStr)
      .doc(
          "The expiry, in RFC 822 form, of the entry that the last fetch found; \"Sun, 00 Jan 0 00:00:00 "
          "GMT\" when it has none or nothing was found.")
      .property("LastHitExpired", &C::get_LastHitExpired)
      .doc("Whether the entry that the last fetch found has expired.")
      .text("GetEtag", &C::GetEtag, {"key"})
      .doc("The ETag of the entry of `key`, read without its data; null when there is none.")
      .object("GetExpirationDt", &C::GetExpirationDt, {"key"})
      .doc(
          "The expiry of the entry of `key`, 30 December 1899 for one that never expires; null when there is "
          "none.")
      .text("GetExpirationStr", &C::GetExpirationStr, {"key"})
      .doc(
          "The expiry of the entry of `key` in RFC 822 form, \"Sat, 30 Dec 1899 00:00:00 GMT\" for one that "
          "never expires; null when there is none.")
      .status("UpdateExpirationDt", &C::UpdateExpirationDt, {"key", "expiry"})
      .doc("Sets the expiry of the entry of `key` to `expiry`, in place; false when there is none.")
      .status("UpdateExpirationStr", &C::UpdateExpirationStr, {"key", "expiry"})
      .doc(
          "As `UpdateExpirationDt`, with `expiry` an RFC 822 date; false when it does not parse or there is "
          "no entry.")
      .topic("Deleting")
      .status("DeleteFromCache", &C::DeleteFromCache, {"key"})
      .doc("Deletes the entry of `key`; false when there is none or it cannot be deleted.")
      .count("DeleteAll", &C::DeleteAll)
      .doc(
          "Deletes every file at the depth of the entries under each root, whether the cache wrote it or "
          "not, and gives how many; 0 without roots.")
      .count("DeleteAllExpired", &C::DeleteAllExpired)
      .doc("Deletes the entries that have expired, and gives how many.")
      .count("DeleteOlderDt", &C::DeleteOlderDt, {"date"})
      .doc(
          "Deletes every file at the depth of the entries that was last written before `date`, and gives "
          "how many.")
      .signedCount("DeleteOlderStr", &C::DeleteOlderStr, {"date"})
      .doc("As `DeleteOlderDt`, with `date` an RFC 822 date; -1 when it does not parse.");
}

}  // namespace quorvan::js
