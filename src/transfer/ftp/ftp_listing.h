// The directory listings of an FTP server: the entry record, the parsed listing with its name index, and
// the parsers of MLSD (RFC 3659), NLST and the LIST formats that servers choose for themselves.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/time/sys_time.h"

namespace quorvan {

class LogBase;

struct FtpEntry {
  std::string name;
  std::string permType;  // "mlsd", "unix", "openvms", "netware", or empty
  std::string permissions;
  std::string owner;
  std::string group;
  std::string linkTarget;  // a symbolic link's target, when the listing names it
  bool isDirectory = false;
  bool isSymbolicLink = false;
  bool isFile = false;  // neither flag: the type is not known (NLST)
  int64_t size = 0;
  QuorvanFileTime lastModified;
  QuorvanFileTime created;

  bool typeKnown() const { return isDirectory || isFile; }
};

// The codes of `DirListingType`.
enum class FtpListingFormat : int {
  Unix = 0,
  Type1 = 1,
  Netware = 2,
  OpenVms = 3,
  SimplePathList = 15,
  SimpleTypeName = 16,
};

// What the LIST parsers need to know of the session.
struct FtpListContext {
  std::string pattern = "*";
  QuorvanSysTime now = QuorvanSysTime::getCurrentLocal();  // for the year of "Jan 15 10:30"
  bool testMode = false;                                   // log the fields of each line
};

class FtpListing {
public:
  // A listing that never ends is cut short: at 64 MiB of text, or at 500,000 lines, where its text, lines and
  // entries take about 350 MB. A real directory of 500,000 entries lists in well under 64 MiB.
  static constexpr size_t mostBytes = size_t{64} << 20;
  static constexpr size_t mostEntries = 500'000;

  void clear();
  // Room for `count` entries, so that a large listing grows without moving them; `count` is at most
  // `mostEntries`, counted in text that has come.
  void reserve(size_t count);
  void add(FtpEntry entry);

  // By the exact name, then the lower-cased one; -1 when absent.
  int find(std::string_view name) const;

  const std::vector<FtpEntry>& entries() const { return m_entries; }
  FtpEntry* at(int index) {
    return index >= 0 && size_t(index) < m_entries.size() ? &m_entries[index] : nullptr;
  }
  const FtpEntry* at(int index) const {
    return index >= 0 && size_t(index) < m_entries.size() ? &m_entries[index] : nullptr;
  }
  int count() const { return static_cast<int>(m_entries.size()); }

  int format = 0;

private:
  std::vector<FtpEntry> m_entries;
  std::unordered_map<std::string, size_t> m_index;
};

// Each appends to `listing`; a line that does not fit is passed over.
void parseMlsdListing(std::string_view text, FtpListing& listing, LogBase& log);
void parseNlstListing(std::string_view text, FtpListing& listing, LogBase& log);

// Recognises the LIST format from the lines and runs its parser; sets `listing.format`.
void parseListListing(std::string_view text, const FtpListContext& context, FtpListing& listing, bool quiet,
                      LogBase& log);

// 1 to 12 from the first letters of an English or German month name; 1 when none fits.
int monthFromName(std::string_view text);

// Whether `pattern` holds a wildcard: "*", "?" or "[".
bool ftpHasWildcard(std::string_view pattern);
// Whether `name` matches `pattern` as the servers' glob matches one name, case-sensitive: "*" any run, "?"
// one character, "[...]" one of a set ("a-z" a range), "[!...]" or "[^...]" one outside it, "\" takes the
// next character as it stands, and a leading dot of the name only by a leading dot.
bool ftpWildcardMatch(std::string_view pattern, std::string_view name);
// Whether one level of a pattern can match a name that begins with a dot, which LIST hides at many servers.
bool ftpLevelNamesHidden(std::string_view level);
// Keeps the entries of a listing of `folder` (empty: the current one) whose names match `namePattern`, for a
// server that did not apply the pattern itself.
void keepMatching(FtpListing& listing, std::string_view folder, std::string_view namePattern);
// Drops the entries that a server's glob found under "." or ".." for a wildcard level of `pattern`'s folder
// part (".*/a.txt" lists "../a.txt" at proftpd and pure-ftpd): those are no folders the pattern names.
void leaveDotFolders(FtpListing& listing, std::string_view pattern);

}  // namespace quorvan
