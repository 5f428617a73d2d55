#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "files/time/sys_time.h"

namespace quorvan {

// What a cache file holds.
struct CacheEntry {
  static double expiryOf(const QuorvanSysTime& time) { return time.year == 0 ? 0 : time.toOleDate(true); }

  // Reads the fields from the bytes that follow the size of the header.
  static std::optional<CacheEntry> fromHeader(ByteView header);

  bool isExpired() const;
  QuorvanSysTime getExpiration() const;

  double expiry = 0;  // an OLE Automation date in local time; 0 for never
  std::string etag;
  DataBuffer data;
};

// A cache of one file for each key, spread over some roots and up to two levels of directories. Files are
// replaced by rename, so a reader never sees half of one.
// Which read of a cache file it is, for the message about a broken one.
enum class CacheReader { Whole, Etag, Expiry };

class CacheStore {
public:
  void addRoot(std::string_view path);
  void clearRoots() { m_roots.clear(); }
  int getNumRoots() const { return static_cast<int>(m_roots.size()); }
  std::optional<std::string> getRoot(int index, LogBase& log) const;

  int getLevel() const { return m_level; }
  void setLevel(int level);

  std::optional<std::string> resourceToFilename(std::string_view key, LogBase& log) const;

  [[nodiscard]] bool saveToCache(std::string_view key, double expiry, std::string_view etag, ByteView data,
                                 LogBase& log) const;

  // Also gives an entry that has expired. A missing one is not logged.
  std::optional<CacheEntry> fetchCacheEntry(std::string_view key, LogBase& log) const;

  // Without the data, for the ETag or the expiry.
  std::optional<CacheEntry> fetchHeader(std::string_view key, CacheReader reader, LogBase& log) const;

  [[nodiscard]] bool updateExpirationInFile(std::string_view key, double expiry, LogBase& log) const;
  [[nodiscard]] bool deleteEntry(std::string_view key, LogBase& log) const;

  // These look at every file at the depth of the entries, whatever its name, and give the number deleted.
  int deleteAll(LogBase& log) const;
  int deleteExpired(LogBase& log) const;
  int deleteOlder(const QuorvanSysTime& time, LogBase& log) const;

private:
  bool checkHasRoots(LogBase& log) const;
  int deleteIf(const std::function<bool(const std::string& path)>& test, LogBase& log) const;

  std::vector<std::string> m_roots;  // each ends with '/'
  int m_level = 0;
};

}  // namespace quorvan
