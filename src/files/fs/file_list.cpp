/*
 * Lists directories, filters their entries by rules and name patterns, and adds up the size of
 * trees. Everything here lists through listAdmitted, which applies the rules and separates files
 * from directories. Collector then works through a queue of directories for addFiles and loads the
 * details of each match, while treeSize uses a stack and keeps only totals. Both leave links to
 * directories unentered by looking at the entry's kind, which stays Symlink even among the
 * directories.
 */
#include "files/fs/file_list.h"

#include <algorithm>
#include <deque>

#include "core/log_base.h"
#include "core/utf8.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/file_handle.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "text/convert/case_mapping.h"

namespace quorvan {

using _qvFilePath::joinLocal;
using platform::DirectoryEntry;
using platform::FileKind;

namespace {

constexpr size_t npos = std::string_view::npos;

// What the rules admit of one directory.
struct Listing {
  std::error_code error;
  std::vector<DirectoryEntry> files;
  std::vector<DirectoryEntry> directories;  // links to directories too
};

Listing listAdmitted(std::string_view directory, const FileMatchingSpec& rules) {
  Listing listing;
  std::vector<DirectoryEntry> entries;
  // An empty name is listed as the current directory, but the paths below are still joined to the
  // name as it was passed.
  listing.error = platform::listDirectory(directory.empty() ? "." : directory, entries);

  for (DirectoryEntry& entry : entries) {
    // Only a link needs a further look at the file system, to learn whether its target is a
    // directory. The other kinds are already told by the listing.
    const bool isDirectory = entry.kind == FileKind::Symlink
                                 ? FileSys::isDirectory(joinLocal(directory, entry.name))
                                 : entry.kind == FileKind::Directory;
    if (isDirectory ? rules.skipDirectory(entry.name) : rules.skipFile(entry.name)) continue;
    (isDirectory ? listing.directories : listing.files).push_back(std::move(entry));
  }
  return listing;
}

std::vector<std::string> matchingPaths(std::string_view directory, const std::vector<DirectoryEntry>& entries,
                                       std::string_view pattern) {
  std::vector<std::string> paths;
  for (const DirectoryEntry& entry : entries) {
    if (matchesFilePattern(entry.name, pattern)) paths.push_back(joinLocal(directory, entry.name));
  }
  return paths;
}

// Moves past one byte and then past any UTF-8 continuation bytes, so a two-byte "é" is passed as
// one character. The position must lie inside the text.
size_t afterCharacter(std::string_view text, size_t at) {
  do ++at;
  while (at < text.size() && isUtf8Continuation(text[at]));
  return at;
}

// Compares greedily and, on a mismatch, goes back to the last star and lets it take one more
// character. For "aab" and "*ab" the star first takes nothing; the second "a" then fails against
// "b", so the star takes the first "a" and the rest, "ab", matches. Earlier stars never need
// another try, so no recursion is needed.
bool matchesExactly(std::string_view name, std::string_view pattern) {
  size_t inName = 0;
  size_t inPattern = 0;
  size_t afterStar = npos;
  size_t starReach = 0;

  while (inName < name.size()) {
    // The NUL only stands for a pattern that is used up. The length check in the literal case
    // below keeps it from matching a real NUL in the name.
    const char wanted = inPattern < pattern.size() ? pattern[inPattern] : '\0';
    if (wanted == '*') {
      afterStar = ++inPattern;
      starReach = inName;
    } else if (wanted == '?' || (inPattern < pattern.size() && wanted == name[inName])) {
      inName = wanted == '?' ? afterCharacter(name, inName) : inName + 1;
      ++inPattern;
    } else if (afterStar != npos) {
      inName = starReach = afterCharacter(name, starReach);
      inPattern = afterStar;
    } else {
      return false;
    }
  }
  // The name is used up, so what is left of the pattern may only be stars: "ab" matches "ab**" but
  // not "ab?".
  return pattern.find_first_not_of('*', inPattern) == npos;
}

// "*.txt" for a pattern that ends in a plain extension, else "*".
std::string extensionPatternOf(std::string_view pattern) {
  // Only the last dot counts: "report?.tar.gz" gives "*.gz". A wildcard after it, as in "*.t?t" or
  // "*.*", gives "*".
  const size_t dot = pattern.rfind('.');
  return dot == npos || pattern.find_first_of("*?", dot) != npos ? "*"
                                                                 : '*' + std::string{pattern.substr(dot)};
}

// One run of `_qvFileList2::addFiles`.
class Collector {
public:
  Collector(const _qvFileList2& list, _qvIoParams& io, LogBase& log) : m_list{list}, m_io{io}, m_log{log} {}

  std::optional<std::vector<ListedFile>> run() {
    // The first item is an empty name, the base directory itself. Each item is popped only after
    // its turn, because addDirectory holds a reference to it while it appends others; appending to
    // a deque leaves such references valid.
    for (m_pending.emplace_back(); !m_pending.empty(); m_pending.pop_front()) {
      if (!addDirectory(m_pending.front())) return std::nullopt;
    }
    return std::move(m_found);
  }

private:
  bool addDirectory(const std::string& relativeDir) {
    const std::string directory = joinLocal(m_list.baseDir, relativeDir);
    const Listing listing = listAdmitted(directory, m_list.rules);
    if (listing.error) return mayPassOver(directory, listing.error);

    for (const DirectoryEntry& entry : listing.files) {
      if (!offer(relativeDir, entry.name, m_list.pattern)) return false;
    }
    if (!m_list.recurse) return true;

    const std::string directoryPattern = extensionPatternOf(m_list.pattern);
    for (const DirectoryEntry& entry : listing.directories) {
      if (isExcludedDir(entry.name)) continue;
      // A directory that the pattern filters out still yields true here and is entered: with
      // "*.txt", "docs" is not in the result, but "docs/a.txt" is.
      if (!offer(relativeDir, entry.name, directoryPattern)) return false;
      if (entry.kind == FileKind::Directory) m_pending.push_back(joinLocal(relativeDir, entry.name));
    }
    return true;
  }

  bool mayPassOver(std::string_view directory, std::error_code error) {
    // Without recursion an unreadable base directory gives an empty result, not a failure. With
    // it, only denied access can be excused.
    if (!m_list.recurse || (m_list.skipInaccessibleDirs && openErrorOf(error) == OpenError::AccessDenied))
      return true;

    m_log.logError("FindFirst on sub-directory failed.");
    m_log.logData("dir", directory);
    m_log.logData("winError", error.message());
    return false;
  }

  bool isExcludedDir(std::string_view name) const {
    const auto isSame = [&](std::string_view other) {
      return CaseMapping::toLower(name) == CaseMapping::toLower(other);
    };
    return std::ranges::any_of(m_list.excludedDirNames, isSame);
  }

  // False ends the whole run; true means to go on, whether the entry was added, filtered out or
  // passed over. The abort check comes before the filters, so a long stretch of names that do not
  // match can be stopped too.
  bool offer(std::string_view relativeDir, std::string_view name, std::string_view pattern) {
    if (m_io.abortCheck(m_log)) return m_log.fail("Aborted by application callback.");
    if (!matchesFilePattern(name, pattern) || (name.starts_with('.') && !m_list.includeHidden)) return true;

    ListedFile file;
    file.relativePath = joinLocal(relativeDir, name);
    // Loading resets only the qvFileInfo part, so the relative path set above survives. An entry
    // that vanished since the listing is passed over.
    if (!file.loadDirectoryEntry(joinLocal(m_list.baseDir, file.relativePath), m_log)) {
      return file.doesNotExist || (file.accessDenied && m_list.skipInaccessibleDirs);
    }
    m_found.push_back(std::move(file));
    return true;
  }

  const _qvFileList2& m_list;
  _qvIoParams& m_io;
  LogBase& m_log;
  std::deque<std::string> m_pending;
  std::vector<ListedFile> m_found;
};

}  // namespace

bool matchesFilePattern(std::string_view name, std::string_view pattern) {
  // "*.*" needs this special case, as the matcher would demand a dot and so refuse "README".
  if (pattern.empty() || pattern == "*" || pattern == "*.*") return true;
  return matchesExactly(CaseMapping::toLower(name), CaseMapping::toLower(pattern));
}

std::optional<std::vector<ListedFile>> _qvFileList2::addFiles(_qvIoParams& io, LogBase& log) const {
  const LogContextExitor context{log, "addFilesMax"};
  return Collector{*this, io, log}.run();
}

namespace _qvFileList {

std::vector<std::string> getFilesInDirectory(std::string_view directory, std::string_view pattern,
                                             const FileMatchingSpec& rules) {
  return matchingPaths(directory, listAdmitted(directory, rules).files, pattern);
}

std::vector<std::string> getDirsInDirectory(std::string_view directory, std::string_view pattern,
                                            const FileMatchingSpec& rules) {
  return matchingPaths(directory, listAdmitted(directory, rules).directories, pattern);
}

std::optional<TreeTotals> treeSize(std::string_view root, bool recurse, const FileMatchingSpec& rules,
                                   const std::function<bool()>& afterDirectory, _qvIoParams& io,
                                   LogBase& log) {
  const LogContextExitor context{log, "treeSize"};
  const uint64_t startMs = platform::monotonicMs();

  TreeTotals totals;
  std::vector<std::string> pending{std::string{root}};
  while (!pending.empty()) {
    // The name is moved out before its slot is popped, as the loop may push further names while it
    // is still in use.
    const std::string directory = std::move(pending.back());
    pending.pop_back();

    // The listing's error is not looked at, so a directory that cannot be read does not end the
    // count.
    const Listing listing = listAdmitted(directory, rules);
    totals.files += listing.files.size();
    for (const DirectoryEntry& entry : listing.files) {
      // A file whose status cannot be had is still counted, but adds no bytes.
      if (const auto status = FileSys::getStatus(joinLocal(directory, entry.name)))
        totals.bytes += status->size;
    }

    // Stopping is possible once per directory, after its files are added, and discards the totals
    // so far.
    if (io.abortCheck(log) || (afterDirectory && !afterDirectory())) return std::nullopt;
    if (!recurse) break;

    totals.directories += listing.directories.size();
    for (const DirectoryEntry& entry : listing.directories) {
      if (entry.kind == FileKind::Directory) pending.push_back(joinLocal(directory, entry.name));
    }
  }

  log.logElapsedMs("treeSize", startMs);
  return totals;
}

}  // namespace _qvFileList
}  // namespace quorvan
