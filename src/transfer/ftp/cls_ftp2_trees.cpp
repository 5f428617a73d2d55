// Whole trees downloaded, described or synchronised from the server, and what the tree walks share.
#include "core/ascii.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "transfer/ftp/ftp_trees_internal.h"

#include <algorithm>

namespace quorvan {

using ftp_trees::isSendableName;
using ftp_trees::maxTreeDepth;
using ftp_trees::savedBefore;
using ftp_trees::withSlash;

namespace {

// Where the download walk saves a listed name: under the name as it stands, when it can be sent back and can
// be a local name.
std::optional<std::string> localPathOf(std::string_view localDir, std::string_view name, LogBase& log) {
  if (!isSendableName(name, log)) return std::nullopt;
  return _qvFilePath::checkedJoinName(localDir, name, log);
}

// Whole seconds, compared as the listing and the file system give them.
bool isNewer(const QuorvanFileTime& a, const QuorvanFileTime& b) {
  return static_cast<uint32_t>(a.unixTime) > static_cast<uint32_t>(b.unixTime);
}

// The system name that SYST gives: the first word of its reply ("Windows_NT", "UNIX").
std::string_view systemName(std::string_view syst) {
  const size_t start = syst.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  syst.remove_prefix(start);
  return syst.substr(0, syst.find_first_of(" \t\r\n"));
}

}  // namespace

namespace ftp_trees {

bool isPlainName(std::string_view name, LogBase& log) {
  if (!name.empty() && name != "." && name != ".." && !containsAnyOf(name, std::string_view{"/\\\0", 3}))
    return true;
  log.logError("The listing names an entry that is not a plain name, so it is passed over.");
  log.logDataQp("name", name);
  return false;
}

bool isSendableName(std::string_view name, LogBase& log, std::string_view path) {
  if (name.find_first_of(std::string_view{"\r\n\0", 3}) == std::string_view::npos) return true;
  log.logError("The name holds a CR, LF or NUL byte, which no FTP command can carry, so it is passed over.");
  log.logDataQp(path.empty() ? "name" : "localPath", path.empty() ? name : path);
  return false;
}

bool savedBefore(const std::unordered_set<std::string>& saved, const std::string& localPath,
                 std::string_view name, LogBase& log) {
  if (!saved.contains(localPath)) return false;
  log.logError("A file of this listing was already saved under this local name, so this one is passed over.");
  log.logDataQp("name", name);
  log.logData("localPath", localPath);
  return true;
}

std::string withSlash(std::string_view path) {
  std::string out{path};
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

}  // namespace ftp_trees

std::optional<std::unordered_set<std::string>> ClsFtp2::realFolders(Call& call,
                                                                    const std::vector<FtpEntry>& entries,
                                                                    bool byMlsd, const std::string& prefix) {
  LogBase& log = call.log();
  std::unordered_set<std::string> folders;
  for (const FtpEntry& entry : entries)
    if (entry.isDirectory && !entry.isSymbolicLink && entry.name != "." && entry.name != "..")
      folders.insert(entry.name);
  // A listing with no folder in it needs no second look.
  if (!byMlsd || folders.empty()) return folders;
  const std::string savedPattern = m_engine.listPattern;
  m_engine.setListPattern("*");
  m_engine.dirCacheFresh = false;
  m_engine.listHidden = true;
  bool noMlsd = false;
  const bool ok = m_engine.checkDirCache(noMlsd, call.engine(true));
  m_engine.setListPattern(savedPattern);
  if (!ok) {
    m_engine.dirCacheFresh = false;
    (void)log.fail("Failed to get directory contents");
    return std::nullopt;
  }
  const ListShownFolders shown = namesListShows(m_engine.listing);
  m_engine.dirCacheFresh = false;
  bool unknown = false;
  for (auto it = folders.begin(); it != folders.end();) {
    const std::optional<bool> enter = entersMlsdFolder(shown, *it, prefix + *it, log);
    unknown = unknown || !enter;
    it = enter.value_or(false) ? std::next(it) : folders.erase(it);
  }
  if (unknown) return std::nullopt;
  return folders;
}

void ClsFtp2::rebuildPatterns() {
  m_rules.filesMustMatch = PatternList{m_syncMustMatch};
  m_rules.filesMustNotMatch = PatternList{m_syncMustNotMatch};
  m_rules.directoriesMustMatch = PatternList{m_syncMustMatchDir};
  m_rules.directoriesMustNotMatch = PatternList{m_syncMustNotMatchDir};
}

void ClsFtp2::SetOldestDateStr(Text date) {
  const CritSecExitor lock{*this};
  LogNull log;
  QuorvanSysTime parsed;
  if (parsed.setFromRfc822(date.view(), log)) m_oldestDate = parsed;
}

bool ClsFtp2::wantsDownload(int mode, const FtpEntry& entry, const std::string& localPath, LogBase& log) {
  const LogContextExitor context{log, "decisionLogic", log.isVerbose()};
  bool transfer = true;
  bool sizeDiffers = false;
  if (mode >= 1) {
    // Only a file that is certainly not there counts as missing: one that cannot be looked at is not.
    const bool onlyBeingThere = mode == 1 || mode == 99;
    const FileSys::Existence existence =
        FileSys::isLinkToNothing(localPath)
            ? (onlyBeingThere ? FileSys::Existence::Exists : FileSys::Existence::Missing)
            : FileSys::checkExistence(localPath, log);
    if (existence == FileSys::Existence::Unknown) {
      log.logError("The local file cannot be looked at, so it is passed over.");
      log.logData("localPath", localPath);
      m_walkRefused = true;
      return false;
    }
    const bool exists = existence == FileSys::Existence::Exists;
    const std::optional<QuorvanFileTime> localTime =
        exists ? FileSys::getFileLastModTime(localPath, log) : std::nullopt;
    if (!exists) {
      if (mode == 3) {
        if (log.isVerbose()) log.logInfo("Skipping because file does not exist locally.");
        return false;
      }
      if (mode == 99) {
        if (log.isVerbose()) log.logInfo("Must delete because local file does not exist.");
        return true;
      }
      if (log.isVerbose()) log.logInfo("Must download because local file does not exist.");
    } else {
      if (mode == 1 || mode == 99) {
        if (log.isVerbose())
          log.logInfo(mode == 1 ? "Skipping because file exists locally."
                                : "Not deleting because file exists locally.");
        return false;
      }
      if (mode == 5 || mode == 6) {
        const std::optional<uint64_t> size = FileSys::fileSize64(localPath, log);
        if (size && static_cast<int64_t>(*size) == entry.size) {
          if (mode == 5) return false;
        } else {
          if (log.isVerbose()) log.logInfo("File sizes are different.");
          sizeDiffers = true;
        }
      }
      if ((mode == 2 || mode == 3 || mode == 6) && localTime) {
        if (entry.lastModified.unixTime == 0) {
          if (log.isVerbose()) log.logInfo("Failed to get last-mod time information");
          if (log.isVerbose()) log.logData("filename", entry.name);
          transfer = false;
        } else if (isNewer(entry.lastModified, *localTime)) {
          if (log.isVerbose()) log.logInfo("Must download because file on server is newer.");
        } else {
          if (log.isVerbose()) log.logInfo("Skipping because file on server is not newer.");
          transfer = false;
        }
      }
    }
  }
  // A listing without times gives 0, which no oldest date lets through.
  if (m_oldestDate.day != 0 && entry.lastModified.unixTime == 0) {
    if (log.isVerbose()) log.logInfo("Failed to get last-mod time information");
    if (log.isVerbose()) log.logData("filename", entry.name);
    transfer = false;
  } else if (m_oldestDate.day != 0 && entry.lastModified.unixTime < m_oldestDate.toUnixTime64()) {
    if (log.isVerbose())
      log.logInfo("Skipping because remote file on server is too old according to SetOldestDate.");
    transfer = false;
  }
  return transfer || sizeDiffers;
}

// Downloads (or, in mode 4, describes) the current remote directory into `localDir`, and below it when
// `descend` is set. A file refused by the server is passed over, but makes the result false.
bool ClsFtp2::downloadDir(Call& call, WalkHome& home, const std::string& localDir, const std::string& prefix,
                          int mode, bool descend, std::string* xml, int depth, int64_t* total) {
  const LogContextExitor context{call.log(), "downloadDir"};
  LogBase& log = call.log();
  const bool measuring = total != nullptr;
  if (depth > maxTreeDepth) return log.fail("The remote tree is deeper than 64 directories.");
  ProgressEvent* events = call.monitor()->getProgressEvent();
  m_engine.dirCacheFresh = false;
  // Every name, the hidden ones too, as DeleteTree lists them.
  m_engine.listHidden = true;
  if (!m_engine.checkDirCache(m_allowMlsd, call.engine(true)))
    return log.fail("Failed to download directory listing");
  // The walk changes directory, which empties the cache: it works on a copy.
  const std::vector<FtpEntry> entries = m_engine.listing.entries();
  // MLSD, and a "LIST -a" that the server took, give every name; after any other listing of Unix form the
  // server's own match of the hidden names (NLST ".*") must name none that the listing left out. A listing
  // of another form (MS-DOS, VMS) hides no name by a leading dot. An empty one shows no form: the session's
  // earlier listings tell it, or before any, the system name that SYST gives (IIS says "Windows_NT").
  const bool unixForm =
      entries.empty()
          ? (m_engine.listedFormat >= 0 ? m_engine.listedFormat == static_cast<int>(FtpListingFormat::Unix)
                                        : systemName(m_engine.systText) != "Windows_NT")
          : std::ranges::any_of(entries, [](const FtpEntry& entry) { return entry.permType == "unix"; });
  if (!m_engine.hiddenNamesShown && !(m_allowMlsd && m_engine.hasMlsd) && unixForm) {
    std::unordered_set<std::string> listed;
    for (const FtpEntry& entry : entries) {
      listed.insert(entry.name);
      // The name of a link's line is read up to its first " -> ", but a name may hold one itself (pyftpdlib
      // lists a link ".a -> b" to f as ".a -> b -> f"): each reading of the line is a name it listed.
      for (std::string& reading : longerLinkNames(entry)) listed.insert(std::move(reading));
    }
    // A server without NLST gives no way to tell, and the walk goes on as the listing has it.
    if (!namesLeftOut(call, ".*", &listed, true)) return false;
  }
  std::optional<std::unordered_set<std::string>> folders;
  if (descend && !(folders = realFolders(call, entries, m_allowMlsd && m_engine.hasMlsd, prefix)))
    return false;
  for (const FtpEntry& entry : entries) {
    if (entry.isDirectory || entry.isSymbolicLink) continue;
    if (call.sp.abortCheck(log)) return log.fail("Aborted by application");
    if (m_rules.skipFile(entry.name)) continue;
    const std::optional<std::string> localPath = localPathOf(localDir, entry.name, log);
    if (!localPath) {
      m_walkRefused = true;
      continue;
    }
    if (mode == 4) {
      if (xml) {
        *xml += "<file sz=\"" + std::to_string(entry.size) + "\"";
        if (entry.lastModified.unixTime != 0)
          *xml +=
              " dt=\"" + QuorvanSysTime::fromUnixTime(entry.lastModified.unixTime).getRfc822String() + "\"";
        *xml += ">" + ftpXmlEscaped(entry.name) + "</file>";
      }
      continue;
    }
    const std::string display = prefix + entry.name;
    if (mode != 99 && !measuring && savedBefore(m_walkSaved, *localPath, display, log)) {
      m_walkRefused = true;
      continue;
    }
    if (log.isVerbose()) log.logData("remoteFilename", entry.name);
    if (!wantsDownload(mode, entry, *localPath, log)) continue;
    if (measuring) {
      *total += std::max<int64_t>(entry.size, 0);
      continue;
    }
    if (mode == 99) {
      if (events && events->VerifyDeleteFile(display)) continue;
      log.logData("deleting", display);
      if (!m_engine.pathCommand("DELE", listedNameArgument(entry.name), call.engine(true))) {
        log.logData("failedPath", display);
        return log.fail("Failed to delete file");
      }
      m_syncedFiles += display.substr(1) + "\r\n";
      continue;
    }
    if (events && events->BeginDownloadFile(display)) continue;
    if (!FileSys::ensureOutsideDir(m_walkRoot, _qvFilePath::getLocalDirectory(*localPath), log)) return false;
    if (!m_engine.downloadToFile(listedNameArgument(entry.name), *localPath, call.engine(true), m_walkRoot)) {
      log.logError("Failed to download file");
      log.logData("failedPath", display);
      // The next file would meet the same abort, or no connection.
      if (call.sp.aborted || !m_engine.control()) return false;
      if (m_engine.lastTransferStatus == 550 || m_engine.lastTransferStatus == 553) {
        log.logError("Check access permissions for this file");
        m_walkRefused = true;
        continue;
      }
      return false;
    }
    m_walkSaved.insert(*localPath);
    if (entry.lastModified.unixTime != 0)
      (void)FileSys::setOutsideFileTimes(m_walkRoot, *localPath, entry.lastModified, entry.lastModified, log);
    m_syncedFiles += display.substr(1) + "\r\n";
    if (events) events->EndDownloadFile(display, m_engine.bytesReceived);
  }
  if (!descend) return true;

  // The way back after each subdirectory: where PWD says this one is, which ".." need not be after a linked
  // directory. It is asked once, before the first.
  std::optional<std::string> here;
  for (const FtpEntry& entry : entries) {
    if (!entry.isDirectory || entry.isSymbolicLink || entry.name == "." || entry.name == "..") continue;
    if (!folders->contains(entry.name)) continue;
    if (m_rules.skipDirectory(entry.name)) continue;
    const std::optional<std::string> subdir = localPathOf(localDir, entry.name, log);
    if (!subdir) {
      m_walkRefused = true;
      continue;
    }
    if (call.sp.abortCheck(log)) return log.fail("Aborted by application");
    const std::string relative = prefix + entry.name;
    if (xml) *xml += "<dir name=\"" + ftpXmlEscaped(entry.name) + "\">";
    if (relative.find("lost+found") != std::string::npos ||
        (events && !measuring && events->VerifyDownloadDir(relative))) {
      if (xml) *xml += "</dir>";
      continue;
    }
    // No local folder below the root is looked into through a link, whether or not it would be made.
    if (mode != 4 && !FileSys::noLinkBelow(m_walkRoot, *subdir, log)) return false;
    if (mode != 4 && !measuring) {
      if (m_syncCreateAllLocalDirs || mode == 0) {
        if (!FileSys::ensureOutsideDir(m_walkRoot, *subdir, log)) return false;
        if (entry.lastModified.unixTime != 0)
          (void)FileSys::setOutsideFileTimes(m_walkRoot, *subdir, entry.lastModified, entry.lastModified,
                                             log);
      }
    }
    if (!here && !(here = m_engine.pwd(call.engine(true))))
      return log.fail("Failed to get current remote directory");
    if (depth == 0) home.leaving(*here);
    if (!m_engine.pathCommand("CWD", listedNameArgument(entry.name), call.engine(true))) {
      log.logData("dir", entry.name);
      return log.fail("Failed to set remote directory");
    }
    const bool inner =
        downloadDir(call, home, withSlash(*subdir), relative + "/", mode, true, xml, depth + 1, total);
    if (xml) *xml += "</dir>";
    // A walk that failed below is taken back by its guard.
    if (!inner) return false;
    if (!m_engine.changeBackTo(*here, call.engine(true)))
      return log.fail("Failed to move back up remote directory");
    if (depth == 0) home.returned();
  }
  return true;
}

bool ClsFtp2::runDownloadWalk(Call& call, Text localRoot, int mode, bool descend, std::string* xml) {
  // One climb over the whole call, which an empty walk also ends at the scale.
  call.monitor()->beginWalk(0);
  rebuildPatterns();
  if (mode != 4 && !FileSys::ensureDir(localRoot.view(), call.log())) {
    call.log().logData("localRoot", localRoot.view());
    return call.log().fail("Failed to create local root");
  }
  const std::string savedPattern = m_engine.listPattern;
  m_engine.setListPattern("*");
  m_walkRefused = false;
  m_walkSaved.clear();
  m_walkRoot = withSlash(localRoot.view());
  WalkHome home{*this, call.log()};
  // The total of a download costs a pass over the remote tree, which only a PercentDone listener needs.
  bool ok = true;
  if (mode != 4 && mode != 99 && call.monitor()->listensToPercentDone()) {
    const LogContextExitor sizing{call.log(), "getRemoteTreeSize"};
    int64_t total = 0;
    ok = downloadDir(call, home, withSlash(localRoot.view()), "/", mode, descend, nullptr, 0, &total);
    if (ok) {
      call.log().logDataLong("totalSizeInBytes", total);
      call.monitor()->beginWalk(total);
    } else {
      call.log().logError("Failed to get total size of what needs to be downloaded.");
      // A listener changes nothing of what the walk does: it goes on without a total, from where it began,
      // and meets the failure where the walk itself would, unless an abort or a lost connection ends it here.
      ok = !call.sp.aborted && !call.monitor()->isAborted(call.log()) && m_engine.control() != nullptr &&
           home.goBack();
    }
  }
  if (ok) ok = downloadDir(call, home, withSlash(localRoot.view()), "/", mode, descend, xml, 0);
  m_walkSaved.clear();
  m_engine.setListPattern(savedPattern);
  m_engine.dirCacheFresh = false;
  // Files that were passed over, refused or unsafe, leave the walk going but fail it.
  if (ok && m_walkRefused) return call.log().fail("Not every file was transferred.");
  return ok;
}

bool ClsFtp2::DownloadTree(Text localRoot, ProgressEvent* events) {
  if (refusedWhileBusy("DownloadTree")) return false;
  Call call{*this, "DownloadTree", events};
  return call.finish(runDownloadWalk(call, localRoot, 0, true, nullptr));
}

ClsFtp2::MaybeText ClsFtp2::DirTreeXml(ProgressEvent* events) {
  if (refusedWhileBusy("DirTreeXml")) return {};
  Call call{*this, "DirTreeXml", events};
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><dirTree>";
  if (!runDownloadWalk(call, "", 4, true, &xml)) return call.fail();
  xml += "</dirTree>";
  return call.finish(MaybeText{XString{std::move(xml)}});
}

bool ClsFtp2::SyncLocalTree(Text localRoot, int mode, ProgressEvent* events) {
  if (refusedWhileBusy("SyncLocalTree")) return false;
  Call call{*this, "SyncLocalTree", events};
  m_syncedFiles.clear();
  call.log().logDataLong("mode", mode);
  return call.finish(runDownloadWalk(call, localRoot, mode == 4 ? 0 : mode, true, nullptr));
}

bool ClsFtp2::SyncLocalDir(Text localRoot, int mode, ProgressEvent* events) {
  if (refusedWhileBusy("SyncLocalDir")) return false;
  Call call{*this, "SyncLocalDir", events};
  m_syncedFiles.clear();
  call.log().logDataLong("mode", mode);
  return call.finish(runDownloadWalk(call, localRoot, mode == 4 ? 0 : mode, false, nullptr));
}

bool ClsFtp2::SyncDeleteRemote(Text localRoot, ProgressEvent* events) {
  if (refusedWhileBusy("SyncDeleteRemote")) return false;
  Call call{*this, "SyncDeleteRemote", events};
  m_syncedFiles.clear();
  // Every remote file would count as missing from a local root that is not there.
  if (!FileSys::isDirectory(localRoot.view())) {
    call.log().logData("localRoot", localRoot.view());
    return call.log().fail("The local root does not exist, so no remote file is deleted.");
  }
  return call.finish(runDownloadWalk(call, localRoot, 99, true, nullptr));
}

}  // namespace quorvan
