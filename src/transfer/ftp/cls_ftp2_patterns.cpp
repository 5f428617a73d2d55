// The members that act on the files a pattern names: MGetFiles, MPutFiles and DeleteMatching.
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/file_source.h"
#include "transfer/ftp/ftp_trees_internal.h"

#include <algorithm>

namespace quorvan {

using ftp_trees::isPlainName;
using ftp_trees::listLocalDirectory;
using ftp_trees::LocalListing;
using ftp_trees::savedBefore;

namespace {

// Whether each level of the folder `listed` matches the same level of `pattern`.
bool folderMatches(std::string_view pattern, std::string_view listed) {
  for (;;) {
    const size_t p = pattern.find('/'), l = listed.find('/');
    if ((p == std::string_view::npos) != (l == std::string_view::npos)) return false;
    const std::string_view level = pattern.substr(0, p), listedLevel = listed.substr(0, l);
    if (!ftpWildcardMatch(level, listedLevel)) return false;
    if (p == std::string_view::npos) return true;
    pattern.remove_prefix(p + 1);
    listed.remove_prefix(l + 1);
  }
}

// A listed name of a pattern such as "sub/*.txt" may carry the pattern's directory; the rest must be plain.
// The first of the pair is the name as a command's argument, the second the name alone.
std::optional<std::pair<std::string, std::string>> nameUnder(std::string_view pattern,
                                                             std::string_view listed, LogBase& log) {
  const size_t slash = pattern.rfind('/');
  const std::string_view directory =
      slash == std::string_view::npos ? std::string_view{} : pattern.substr(0, slash + 1);
  std::string_view name = listed;
  if (ftpHasWildcard(directory)) {
    // The server expanded the folder part too, and names each file with the folder it found it in: that
    // folder must be one the pattern's folder part matches, level by level.
    const size_t last = listed.rfind('/');
    if (last == std::string_view::npos ||
        !folderMatches(directory.substr(0, directory.size() - 1), listed.substr(0, last)))
      return std::nullopt;
    name = listed.substr(last + 1);
    if (!isPlainName(name, log) || !ftpWildcardMatch(pattern.substr(directory.size()), name))
      return std::nullopt;
    return std::pair{listedNameArgument(listed), std::string{name}};
  }
  if (!directory.empty() && name.starts_with(directory)) name.remove_prefix(directory.size());
  if (!isPlainName(name, log)) return std::nullopt;
  // Whatever the server listed (the whole folder for "*", or the contents of a folder that matched, as "ls
  // d*" gives them), only a name the name part matches is taken, with the hidden names left to a leading dot.
  std::string namePart{pattern.substr(directory.size())};
  for (size_t at; (at = namePart.find("**")) != std::string::npos;) namePart.erase(at, 1);
  if (namePart == "*.*" || namePart == ".") namePart = "*";
  if (!ftpWildcardMatch(namePart, name)) return std::nullopt;
  return std::pair{directory.empty() ? listedNameArgument(name) : std::string{directory} + std::string{name},
                   std::string{name}};
}

// The members that act on the files a pattern names list the pattern's folder by LIST or MLSD, which tell
// folders from files, whatever the call lists by, and match its names here: a server's glob may answer with
// a matching folder's contents (pure-ftpd lists "d*" as "ls d*" does), with a file named as the pattern
// alone (pyftpdlib lists "*.txt" as the file "*.txt" where there is one), or with what its own matcher knows
// (vsftpd's has no sets). A wildcard in the folder part is walked level by level.
// A server may leave hidden names out of a folder's listing and still list them for a pattern that begins
// with a dot (vsftpd lists ".h*"): where the folder shows none that the pattern matches, the server's own
// listing of the pattern gives the hidden files of that folder.
bool listToAct(_qvFtp2& engine, std::string_view pattern, bool& allow, std::string& text, FtpCall call) {
  const bool nlst = std::exchange(engine.preferNlst, false);
  const size_t slash = pattern.rfind('/');
  const std::string_view directory =
      slash == std::string_view::npos ? std::string_view{} : pattern.substr(0, slash + 1);
  engine.matchLocally = true;
  bool ok = engine.fetchListing(pattern, allow, false, text, call);
  const bool wildFolder = ftpHasWildcard(directory);
  bool dotLevel = false;
  for (std::string_view rest = pattern; !dotLevel;) {
    dotLevel = ftpLevelNamesHidden(rest);
    const size_t next = rest.find('/');
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  // Where the listings were by "LIST -a", which the server took, no name was hidden.
  if (ok && engine.listing.count() == 0 && dotLevel && !engine.hiddenNamesShown) {
    // The server's own listing, by the command the caller chose (proftpd's LIST leaves hidden names out of a
    // pattern's answer too, where its NLST gives them); what it names is matched here as any listing is.
    engine.preferNlst = nlst;
    ok = engine.fetchListing(pattern, allow, false, text, call);
    const std::vector<FtpEntry> entries = engine.listing.entries();
    FtpListing hidden;
    hidden.format = engine.listing.format;
    for (const FtpEntry& entry : entries) {
      std::string_view name = entry.name;
      if (entry.typeKnown() && entry.isDirectory) continue;
      if (wildFolder) {
        // The folder each file was found in is checked level by level when the names are taken.
        if (name.find('/') == std::string_view::npos) continue;
      } else {
        if (name.starts_with(directory)) name.remove_prefix(directory.size());
        if (!name.starts_with('.') || name.find('/') != std::string_view::npos) continue;
      }
      // A name from NLST is a file only where the server will not enter it as a folder.
      if (!entry.typeKnown() && ok) {
        const std::string path = wildFolder ? entry.name : std::string{directory} + std::string{name};
        const std::optional<bool> folder = engine.entersFolder(listedNameArgument(path), call);
        if (!folder) {
          ok = false;
          break;
        }
        if (*folder) continue;
      }
      hidden.add(entry);
    }
    engine.listing = std::move(hidden);
  }
  engine.matchLocally = false;
  engine.preferNlst = nlst;
  return ok;
}

}  // namespace

int ClsFtp2::MGetFiles(Text remotePattern, Text localDir, ProgressEvent* events) {
  if (refusedWhileBusy("MGetFiles")) return -1;
  Call call{*this, "MGetFiles", events};
  LogBase& log = call.log();
  if (holdsLineBreak(remotePattern.view())) {
    (void)call.fail("The pattern holds a CR, LF or NUL byte.");
    return -1;
  }
  const std::string pattern{trimmed(remotePattern.view(), blankChars)};
  const std::string dir{trimmed(localDir.view())};
  log.logData("pattern", pattern);
  log.logData("localDir", dir);
  std::string text;
  bool allow = m_allowMlsd;
  if (!listToAct(m_engine, pattern, allow, text, call.engine(true))) {
    (void)call.fail("The listing failed.");
    return -1;
  }
  const std::vector<FtpEntry> entries = m_engine.listing.entries();
  // The listed files' bytes together are what PercentDone counts against, as for MPutFiles.
  int64_t totalBytes = 0;
  for (const FtpEntry& entry : entries)
    if (!entry.isDirectory) totalBytes += std::max<int64_t>(entry.size, 0);
  call.monitor()->beginWalk(totalBytes);
  int count = 0;
  std::unordered_set<std::string> saved, taken;
  bool passedOver = false;
  for (const FtpEntry& entry : entries) {
    if (entry.isDirectory) continue;
    if (call.sp.abortCheck(log)) return -1;
    const auto names = nameUnder(pattern, entry.name, log);
    // A file listed twice, under its name and under its folder and name, is fetched once.
    if (!names || !taken.insert(names->first).second) continue;
    // Characters that other systems refuse in a name stay out of the local one.
    std::string localName = names->second;
    for (char& c : localName)
      if (containsChar(":\"|<>?*", c)) c = '_';
    std::optional<std::string> localPath = _qvFilePath::checkedJoinFilename(dir, localName, log);
    if (!localPath) continue;
    if (savedBefore(saved, *localPath, entry.name, log)) {
      passedOver = true;
      continue;
    }
    if (call.monitor()->getProgressEvent() &&
        call.monitor()->getProgressEvent()->BeginDownloadFile(entry.name))
      continue;
    bool fetched = m_engine.downloadToFile(names->first, *localPath, call.engine(true), dir);
    // A link's name may hold " -> ": where the server has no file by the first reading of its line, the
    // longer ones are tried, each saved under its own name.
    if (!fetched && entry.isSymbolicLink && m_engine.control() && m_engine.lastTransferStatus == 550)
      for (const std::string& reading : longerLinkNames(entry)) {
        if (call.sp.aborted) break;
        // A reading that the pattern does not match is no name the call asked for.
        const auto longer = nameUnder(pattern, reading, log);
        if (!longer) continue;
        std::string longerLocal = longer->second;
        for (char& c : longerLocal)
          if (containsChar(":\"|<>?*", c)) c = '_';
        std::optional<std::string> longerPath = _qvFilePath::checkedJoinFilename(dir, longerLocal, log);
        if (!longerPath || !taken.insert(longer->first).second) continue;
        if (savedBefore(saved, *longerPath, reading, log)) {
          passedOver = true;
          break;
        }
        if ((fetched = m_engine.downloadToFile(longer->first, *longerPath, call.engine(true), dir))) {
          localPath = std::move(longerPath);
          break;
        }
        if (!m_engine.control() || m_engine.lastTransferStatus != 550) break;
      }
    if (!fetched) {
      // A link is listed as neither file nor folder (MLSD's "OS.unix=symlink", LIST's "l"): one that the
      // server will not send names a folder where the server enters it, which is passed over as the folders
      // are, or nothing where it has no size either (it leads nowhere). A file the server will not send is
      // a failure still.
      if (entry.isSymbolicLink && m_engine.control() && m_engine.lastTransferStatus == 550 &&
          !call.sp.aborted) {
        const std::optional<bool> folder = m_engine.entersFolder(names->first, call.engine(true));
        if (folder && *folder) {
          log.logData("linkToFolder", entry.name);
          continue;
        }
        if (folder && m_engine.control() && !m_engine.sizeOf(names->first, call.engine(true))) {
          log.logData("linkToNothing", entry.name);
          continue;
        }
      }
      log.logError("Not all files transferred");
      return -1;
    }
    saved.insert(*localPath);
    if (call.monitor()->getProgressEvent())
      call.monitor()->getProgressEvent()->EndDownloadFile(entry.name, entry.size);
    ++count;
  }
  m_engine.dirCacheFresh = false;
  // The files passed over leave the others downloaded, but the call fails.
  if (passedOver) {
    log.logError("Not all files transferred");
    return -1;
  }
  call.monitor()->finishWalk();
  return count;
}

int ClsFtp2::MPutFiles(Text localPattern, ProgressEvent* events) {
  if (refusedWhileBusy("MPutFiles")) return -1;
  Call call{*this, "MPutFiles", events};
  LogBase& log = call.log();
  rebuildPatterns();
  const std::string pattern{trimmed(localPattern.view())};
  // A directory alone is uploaded whole, hidden files too.
  std::string dir = pattern, filePattern;
  if (ftpHasWildcard(pattern) || !FileSys::isDirectory(pattern)) {
    const size_t slash = pattern.rfind('/');
    dir = slash == std::string::npos ? "." : pattern.substr(0, slash);
    filePattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  }
  if (!FileSys::isDirectory(dir)) {
    log.logData("sourceFiles", pattern);
    log.logError("Failed to add files, directory may not exist.");
    return -1;
  }
  const std::optional<LocalListing> listing = listLocalDirectory(dir, m_rules, log, filePattern);
  if (!listing) return -1;
  // The files' bytes together are what PercentDone counts against, so that it reports, and can abort, the
  // whole call.
  int64_t totalBytes = 0;
  for (const std::string& path : listing->files)
    totalBytes += static_cast<int64_t>(FileSys::fileSize64(path, log).value_or(0));
  log.logDataLong("fileCount", static_cast<int64_t>(listing->files.size()));
  log.logDataLong("totalByteCount", totalBytes);
  call.monitor()->beginWalk(totalBytes);
  int count = 0;
  bool refused = false;
  const auto notAll = [&] {
    log.logDataLong("numFilesSent", count);
    log.logError("Not all files transferred");
    return -1;
  };
  for (const std::string& path : listing->files) {
    log.logData("filename", path);
    ProgressEvent* sink = call.monitor()->getProgressEvent();
    if (sink && sink->BeginUploadFile(path)) continue;
    _qvFileDataSource source;
    if (!source.openDataSourceFile(path, log)) return notAll();
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::optional<uint64_t> size = source.measureSize(log);
    if (!size) return notAll();
    if (!m_engine.upload(false, listedNameArgument(name), source, size, call.engine(true)) ||
        !source.keptItsSize(*size, log)) {
      // A file refused with 550 is passed over and the others still go, but the call fails; any other
      // failure, an abort or the end of the connection stops it.
      if (call.sp.aborted || !m_engine.control() || m_engine.lastTransferStatus != 550) return notAll();
      log.logError("The server refused the file, so it is passed over.");
      refused = true;
      continue;
    }
    if (sink) sink->EndUploadFile(path, static_cast<int64_t>(source.getSize().value_or(0)));
    ++count;
  }
  if (refused) return notAll();
  call.monitor()->finishWalk();
  return count;
}

int ClsFtp2::DeleteMatching(Text remotePattern, ProgressEvent* events) {
  if (refusedWhileBusy("DeleteMatching")) return -1;
  Call call{*this, "DeleteMatching", events};
  LogBase& log = call.log();
  if (holdsLineBreak(remotePattern.view())) {
    (void)call.fail("The pattern holds a CR, LF or NUL byte.");
    return -1;
  }
  const std::string pattern{trimmed(remotePattern.view(), blankChars)};
  log.logData("pattern", pattern);
  std::string text;
  bool allow = m_allowMlsd;
  if (!listToAct(m_engine, pattern, allow, text, call.engine(true))) {
    (void)call.fail();
    return -1;
  }
  const std::vector<FtpEntry> entries = m_engine.listing.entries();
  int count = 0;
  std::unordered_set<std::string> deleted;
  for (const FtpEntry& entry : entries) {
    const auto names = entry.isDirectory ? std::nullopt : nameUnder(pattern, entry.name, log);
    // A file listed twice, under its name and under its folder and name, is deleted once.
    if (!names || !deleted.insert(names->first).second) continue;
    bool gone = m_engine.pathCommand("DELE", names->first, call.engine(true));
    // A link's name may hold " -> ": where the server has no file by the first reading of its line, the
    // longer ones are tried.
    if (!gone && entry.isSymbolicLink && m_engine.control() && m_engine.lastStatus == 550)
      for (const std::string& reading : longerLinkNames(entry)) {
        if (call.sp.abortCheck(log)) break;
        // A reading that the pattern does not match is no name the call asked for.
        const auto longer = nameUnder(pattern, reading, log);
        if (!longer || !deleted.insert(longer->first).second) continue;
        if ((gone = m_engine.pathCommand("DELE", longer->first, call.engine(true)))) break;
        if (!m_engine.control() || m_engine.lastStatus != 550) break;
      }
    if (!gone) {
      log.logError("Not all files deleted");
      m_engine.dirCacheFresh = false;
      return -1;
    }
    ++count;
  }
  m_engine.dirCacheFresh = false;
  return count;
}

}  // namespace quorvan
