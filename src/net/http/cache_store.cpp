#include "net/http/cache_store.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/hex.h"
#include "core/log_base.h"
#include "crypto/hash/hash.h"
#include "files/fs/directory_walker.h"
#include "files/fs/file_sys.h"
#include "files/io/file_output.h"

namespace quorvan {
namespace {

// The header, in little-endian: its size (4), the version (2), the marker (2), zeros (2), the expiry (8), the
// length of the ETag (2), the ETag and a zero.
constexpr uint16_t formatVersion = 1;
constexpr uint16_t marker = 0xFE9A;
constexpr uint16_t swappedMarker = 0x9AFE;
constexpr size_t expiryOffset = 10;
constexpr size_t fixedHeaderSize = 21;
constexpr size_t maxHeaderSize = 8000;
constexpr int maxLevel = 2;

// Keeps the other threads of this process away from a file for the length of a scope.
class CacheFileLock {
public:
  CacheFileLock(const std::string& path, LogBase& log) : m_path{path} {
    constexpr std::chrono::seconds maxWait{5};
    std::unique_lock lock{table().mutex};
    m_held = table().released.wait_for(lock, maxWait, [&] { return table().paths.insert(path).second; });
    if (!m_held) static_cast<void>(log.fail("Cache file locked.", "cacheFilePath", path));
  }

  ~CacheFileLock() {
    if (!m_held) return;

    const std::lock_guard lock{table().mutex};
    table().paths.erase(m_path);
    table().released.notify_all();
  }

  CacheFileLock(const CacheFileLock&) = delete;
  CacheFileLock& operator=(const CacheFileLock&) = delete;

  bool isHeld() const { return m_held; }

private:
  struct Table {
    std::mutex mutex;
    std::condition_variable released;
    std::set<std::string> paths;
  };

  // Never destroyed, since tasks may outlive the statics.
  static Table& table() {
    static Table& instance = *new Table;
    return instance;
  }

  std::string m_path;
  bool m_held;
};

// The messages tell which reader found the file broken.
constexpr std::string_view invalidFileMessages[] = {
    "Not a valid cache file. (1)",
    "Not a valid cache file. (2)",
    "Not a valid cache file. (3)",
};

std::optional<CacheEntry> checkedEntry(ByteView header, std::string_view path, CacheReader reader,
                                       LogBase& log) {
  auto entry = CacheEntry::fromHeader(header);
  if (entry) return entry;

  log.logData("cacheFilePath", path);
  log.logData("header", toHex(header));
  return log.fail(invalidFileMessages[static_cast<size_t>(reader)]);
}

std::optional<CacheEntry> readHeader(std::string_view path, CacheReader reader, LogBase& log) {
  DataBuffer header;
  if (!header.loadFileHeader(path, maxHeaderSize, log))
    return log.fail("Failed to load cache file header", "filename", path);
  return checkedEntry(header, path, reader, log);
}

void collectFiles(const std::string& directory, int depth, std::vector<std::string>& files) {
  for (DirectoryWalker walk{directory}; walk.advance(false);) {
    if (depth == 0 && !walk.isDirectory()) files.push_back(walk.fullPath());
    if (depth > 0 && walk.isDirectory() && !walk.isSymlink()) collectFiles(walk.fullPath(), depth - 1, files);
  }
}

}  // namespace

std::optional<CacheEntry> CacheEntry::fromHeader(ByteView header) {
  ByteReader in{header};
  CacheEntry entry;
  in.skip(sizeof formatVersion);
  const uint16_t foundMarker = in.u16le();
  in.skip(2);
  entry.expiry = std::bit_cast<double>(in.u64le());
  entry.etag = asText(in.bytes(in.u16le()));
  in.skip(1);

  if (!in.ok() || (foundMarker != marker && foundMarker != swappedMarker)) return std::nullopt;
  return entry;
}

bool CacheEntry::isExpired() const {
  return expiry != 0 && expiryOf(QuorvanSysTime::getCurrentGmt()) >= expiry;
}

QuorvanSysTime CacheEntry::getExpiration() const {
  return QuorvanSysTime::fromOleDate(expiry, true).value_or(QuorvanSysTime{});
}

void CacheStore::addRoot(std::string_view path) {
  // An empty path is not the root of the file system, which `deleteAll` would then empty.
  std::string root{path.empty() ? "." : path};
  if (!root.ends_with('/')) root += '/';
  if (std::ranges::find(m_roots, root) == m_roots.end()) m_roots.push_back(std::move(root));
}

std::optional<std::string> CacheStore::getRoot(int index, LogBase& log) const {
  if (index < 0 || index >= getNumRoots()) return log.fail("Failed to get root at index", "index", index);
  return m_roots[static_cast<size_t>(index)];
}

void CacheStore::setLevel(int level) {
  m_level = std::clamp(level, 0, maxLevel);
}

bool CacheStore::checkHasRoots(LogBase& log) const {
  return !m_roots.empty() || log.fail("No cache roots have been set.  Need to call AddRoot at least once.");
}

std::optional<std::string> CacheStore::resourceToFilename(std::string_view key, LogBase& log) const {
  if (!checkHasRoots(log)) return std::nullopt;

  const Digest digest = md5(asBytes(key));
  const ByteView bytes = digest;
  std::string path = m_roots[bytes[0] % m_roots.size()];
  for (const uint8_t byte : bytes.subspan(1, static_cast<size_t>(m_level)))
    path += std::to_string(byte) + '/';
  return path + toHex(bytes) + ".dat";
}

bool CacheStore::saveToCache(std::string_view key, double expiry, std::string_view etag, ByteView data,
                             LogBase& log) const {
  if (fixedHeaderSize + etag.size() > maxHeaderSize)
    return log.fail("The ETag is too long for a cache file.");

  const auto path = resourceToFilename(key, log);
  if (!path || !FileSys::ensureFile(*path, log)) return false;

  DataBuffer header;
  ByteWriter out{header};
  out.u32le(static_cast<uint32_t>(fixedHeaderSize + etag.size()));
  out.u16le(formatVersion);
  out.u16le(marker);
  out.u16le(0);
  out.u64le(std::bit_cast<uint64_t>(expiry));
  out.u16le(static_cast<uint16_t>(etag.size()));
  out.bytes(asBytes(etag));
  out.u8(0);

  const CacheFileLock lock{*path, log};
  OutputFile file;
  _qvIoParams io;
  return lock.isHeld() && file.create(*path, log) && file.writeBytes(header, io, log) &&
         file.writeBytes(data, io, log) && file.commit(log);
}

std::optional<CacheEntry> CacheStore::fetchCacheEntry(std::string_view key, LogBase& log) const {
  const auto path = resourceToFilename(key, log);
  if (!path || !FileSys::fileExists(*path)) return std::nullopt;

  const CacheFileLock lock{*path, log};
  DataBuffer header;
  DataBuffer data;
  if (!lock.isHeld() || !data.loadFileWithHeader(*path, header, maxHeaderSize, log))
    return log.fail("Failed to load cache file");

  auto entry = checkedEntry(header, *path, CacheReader::Whole, log);
  if (entry) entry->data = std::move(data);
  return entry;
}

std::optional<CacheEntry> CacheStore::fetchHeader(std::string_view key, CacheReader reader,
                                                  LogBase& log) const {
  const auto path = resourceToFilename(key, log);
  return path ? readHeader(*path, reader, log) : std::nullopt;
}

bool CacheStore::updateExpirationInFile(std::string_view key, double expiry, LogBase& log) const {
  const auto path = resourceToFilename(key, log);
  if (!path) return false;

  const CacheFileLock lock{*path, log};
  QuorvanHandle file;
  if (!lock.isHeld() || !file.open(*path, {.access = platform::FileAccessMode::ReadWrite}, log))
    return log.fail("Failed to open file", "filename", *path);

  uint8_t bytes[sizeof expiry];
  storeLe64(bytes, std::bit_cast<uint64_t>(expiry));
  if (!file.setFilePointerAbsolute(expiryOffset, log))
    return log.fail("Failed to seek to position in cache file.", "filename", *path);
  return (file.writeBytes(bytes, log) && file.closeHandle(log)) ||
         log.fail("Failed to update cache file.", "filename", *path);
}

bool CacheStore::deleteEntry(std::string_view key, LogBase& log) const {
  const auto path = resourceToFilename(key, log);
  if (!path) return false;

  log.logData("filename", *path);
  return FileSys::deleteFile(*path, log) || log.fail("Failed to delete file");
}

int CacheStore::deleteIf(const std::function<bool(const std::string&)>& test, LogBase& log) const {
  if (!checkHasRoots(log)) return 0;

  std::vector<std::string> files;
  for (const std::string& root : m_roots) collectFiles(root, m_level, files);

  LogNull quiet;
  int count = 0;
  for (const std::string& path : files) {
    if (test(path) && FileSys::deleteFile(path, quiet)) ++count;
  }
  log.logDataLong("NumFilesDeleted", count);
  return count;
}

int CacheStore::deleteAll(LogBase& log) const {
  return deleteIf([](const std::string&) { return true; }, log);
}

int CacheStore::deleteExpired(LogBase& log) const {
  const auto isExpired = [&](const std::string& path) {
    const auto entry = readHeader(path, CacheReader::Expiry, log);
    return entry && entry->isExpired();
  };
  return deleteIf(isExpired, log);
}

int CacheStore::deleteOlder(const QuorvanSysTime& time, LogBase& log) const {
  const auto isOlder = [&](const std::string& path) {
    const auto modified = FileSys::getFileLastModTime(path, log);
    return modified && *modified < time.toFileTime();
  };
  return deleteIf(isOlder, log);
}

}  // namespace quorvan
