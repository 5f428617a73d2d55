// Whole trees: downloads, uploads, plans, deletion, synchronisation, and the operations on the files that a
// pattern lists.
#include "core/ascii.h"
#include "files/fs/file_list.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/file_source.h"
#include "platform/file_system.h"
#include "transfer/ftp/ftp_call.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

namespace quorvan {
namespace {

// Trees deeper than this are not walked: a server that lists a directory inside itself would go on forever.
constexpr int maxTreeDepth = 64;

// A name from a listing that will be joined to a local path or sent back to the server: one plain element.
bool isPlainName(std::string_view name, LogBase& log) {
  if (!name.empty() && name != "." && name != ".." && !containsAnyOf(name, std::string_view{"/\\\0", 3}))
    return true;
  log.logError("The listing names an entry that is not a plain name, so it is passed over.");
  log.logDataQp("name", name);
  return false;
}

// A name that a command carries: CR, LF or NUL would end the command or begin another. The tree walks pass
// such a name over, saying so, and go on.
bool isSendableName(std::string_view name, LogBase& log, std::string_view path = {}) {
  if (name.find_first_of(std::string_view{"\r\n\0", 3}) == std::string_view::npos) return true;
  log.logError("The name holds a CR, LF or NUL byte, which no FTP command can carry, so it is passed over.");
  log.logDataQp(path.empty() ? "name" : "localPath", path.empty() ? name : path);
  return false;
}

// Where the download walk saves a listed name: under the name as it stands, when it can be sent back and can
// be a local name.
std::optional<std::string> localPathOf(std::string_view localDir, std::string_view name, LogBase& log) {
  if (!isSendableName(name, log)) return std::nullopt;
  return _qvFilePath::checkedJoinName(localDir, name, log);
}

// A local file that this call has already written is not written again: a name listed twice, or two remote
// names that come to one local name, would save one file over the other.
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

// Whole seconds, compared as the listing and the file system give them.
bool isNewer(const QuorvanFileTime& a, const QuorvanFileTime& b) {
  return static_cast<uint32_t>(a.unixTime) > static_cast<uint32_t>(b.unixTime);
}

}  // namespace

// The remote directory that a walk began in, and the way back to it that every way out of the walk passes:
// done, failed, aborted, or stopped by a callback that threw. The walk says when it leaves that directory and
// when its own way back has brought it there again; a walk that ends away from it is taken back with a CWD
// that no abort cuts short. Without a control connection there is no way back, and the log says so.
class ClsFtp2::WalkHome {
public:
  WalkHome(ClsFtp2& ftp, LogBase& log) : m_ftp{ftp}, m_log{log} {}
  ~WalkHome() { (void)goBack(); }
  WalkHome(const WalkHome&) = delete;
  WalkHome& operator=(const WalkHome&) = delete;

  // Before a CWD away from `start`, where the walk began: from then on the server may be elsewhere.
  void leaving(const std::string& start) {
    if (!m_away) m_start = start;
    m_away = true;
  }
  void returned() { m_away = false; }

  // Back where the walk began, when it is away from there; false when that fails.
  bool goBack() {
    if (!m_away) return true;
    m_away = false;
    _qvFtp2& engine = m_ftp.m_engine;
    // The abort stops the walk, not its way back.
    Unabortable sp;
    if (engine.isConnected(m_log) && engine.pathCommand("CWD", m_start, FtpCall{m_ftp, sp, m_log, true}))
      return true;
    m_log.logError(engine.isConnected(m_log)
                       ? "Failed to return to the remote directory where the walk began."
                       : "The control connection is gone, so the walk could not return to the remote "
                         "directory where it began.");
    m_log.logData("startDir", m_start);
    return false;
  }

private:
  ClsFtp2& m_ftp;
  LogBase& m_log;
  std::string m_start;
  bool m_away = false;
};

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
  if (!m_engine.checkDirCache(m_allowMlsd, call.engine(true)))
    return log.fail("Failed to download directory listing");
  // The walk changes directory, which empties the cache: it works on a copy.
  const std::vector<FtpEntry> entries = m_engine.listing.entries();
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
    if (!m_engine.pathCommand("CWD", *here, call.engine(true)))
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

namespace {

const char* uploadModeLine(int mode) {
  switch (mode) {
    case 0: return "mode 0: Upload all files.";
    case 1: return "mode 1: Upload only missing files.";
    case 2: return "mode 2: Upload missing and newer files.";
    case 3: return "mode 3: Upload only newer (already existing) files.";
    case 4: return "mode 4: Upload missing or files with size differences.";
    case 5: return "mode 5: Upload missing, newer, or files with size differences.";
    default: return nullptr;
  }
}

// What the rules admit of one local directory, in byte order. A link to a directory is left out, as it could
// lead back into a directory that the walk is already in; a pipe, socket or device has no content to send, so
// it is passed over, as the download walk passes over what a listing does not call a file.
struct LocalListing {
  std::vector<std::string> files;
  std::vector<std::string> directories;
};

std::optional<LocalListing> listLocalDirectory(const std::string& directory, const FileMatchingSpec& rules,
                                               LogBase& log, std::string_view filePattern = {}) {
  std::vector<platform::DirectoryEntry> entries;
  if (const std::error_code error = platform::listDirectory(directory, entries)) {
    log.logData("localDir", directory);
    log.logData("osErrorInfo", error.message());
    log.logError("The local directory cannot be listed.");
    return std::nullopt;
  }
  LocalListing listing;
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string path = _qvFilePath::joinLocal(directory, entry.name);
    const bool isLink = entry.kind == platform::FileKind::Symlink;
    const std::optional<platform::FileStatus> target =
        isLink ? FileSys::getStatus(path) : std::optional<platform::FileStatus>{};
    const platform::FileKind kind = target ? target->kind : entry.kind;
    if (kind == platform::FileKind::Directory) {
      if (!isLink && !rules.skipDirectory(entry.name)) listing.directories.push_back(path);
      continue;
    }
    // A pattern is matched as the servers' glob matches the remote names, as every pattern member matches
    // them.
    if (rules.skipFile(entry.name) || (!filePattern.empty() && !ftpWildcardMatch(filePattern, entry.name)))
      continue;
    // A link that leads nowhere stays, so that its upload fails.
    if (kind == platform::FileKind::Other) {
      log.logData("passedOverSpecialFile", path);
      continue;
    }
    listing.files.push_back(path);
  }
  return listing;
}

std::string escapeCommas(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == ',') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

bool ClsFtp2::wantsUpload(int mode, const std::string& localPath, const std::string& name, LogBase& log) {
  if (mode < 1 || mode > 5) return true;
  // Exact names: "A.TXT" is not "a.txt".
  const FtpEntry* remote = nullptr;
  for (const FtpEntry& entry : m_engine.listing.entries())
    if (!entry.isDirectory && entry.name == name) remote = &entry;
  if (!remote) return mode != 3;
  if (mode == 1) return false;
  bool newer = false;
  if (mode == 2 || mode == 3 || mode == 5) {
    if (const std::optional<QuorvanFileTime> local = FileSys::getFileLastModTime(localPath, log)) {
      int64_t seconds = local->unixTime;
      // As exact as the listing: a date alone compares with the local day, a minute with the local minute.
      if (!remote->lastModified.detail.hasTimeOfDay) {
        if (log.isVerbose()) log.logInfo("No remote date/time available.");
        QuorvanSysTime day = QuorvanSysTime::fromUnixTime(seconds).toLocalSysTime();
        day.hour = day.minute = day.second = 0;
        seconds = day.toUnixTime64();
      } else if (!remote->lastModified.detail.hasSeconds) {
        seconds -= seconds % 60;
      }
      newer = static_cast<uint32_t>(seconds) > static_cast<uint32_t>(remote->lastModified.unixTime);
      if (!newer && log.isVerbose()) log.logInfo("File is older and will not upload.");
      if (m_oldestDate.day != 0 && seconds < m_oldestDate.toUnixTime64()) {
        if (log.isVerbose()) log.logInfo("File is tool old to upload.");
        newer = false;
      }
    } else {
      log.logError("Failed to get local last-mod time.");
      log.logData("localPath", localPath);
    }
  }
  bool sizeDiffers = false;
  if (mode == 4 || mode == 5) {
    const std::optional<uint64_t> size = FileSys::fileSize64(localPath, log);
    sizeDiffers = !size || static_cast<int64_t>(*size) != remote->size;
  }
  if (mode == 4) return sizeDiffers;
  if (mode == 5) return sizeDiffers || newer;
  return newer;
}

// Uploads the local tree at `localRoot` below the current remote directory, or writes the plan of it.
bool ClsFtp2::putTree(Call& call, Text localRoot, int mode, bool planOnly, bool preview, bool descend,
                      std::string* plan) {
  const LogContextExitor context{call.log(), "putTree2"};
  LogBase& log = call.log();
  // One climb over the whole call, which an empty walk also ends at the scale.
  call.monitor()->beginWalk(0);
  ProgressEvent* events = call.monitor()->getProgressEvent();
  rebuildPatterns();
  if (const char* line = uploadModeLine(mode); line && mode != 0) log.logInfo(line);
  if ((mode == 4 || mode == 5) && !m_engine.binaryWanted()) {
    log.logInfo("Warning: The current transfer mode is ASCII.");
    log.logInfo(
        "Synchronized files may still be different in size because of possible line-ending changes "
        "caused by this transfer mode.");
  }
  m_syncPreview.clear();
  std::string root = withSlash(trimmed(localRoot.view()));
  if (!FileSys::isDirectory(root)) {
    log.logData("dir", root);
    return log.fail("Directory not accessible. Check to make sure the local directory exists.");
  }
  // The total for PercentDone, with a NOOP each minute of a long walk so that the server does not give up.
  if (events && m_autoGetSizeForProgress && !planOnly) {
    auto lastNoop = std::chrono::steady_clock::now();
    const auto keepAlive = [&] {
      if (std::chrono::steady_clock::now() - lastNoop < std::chrono::seconds(60)) return true;
      lastNoop = std::chrono::steady_clock::now();
      int status = 0;
      std::string reply;
      return m_engine.simpleCommand("NOOP", std::nullopt, 200, 299, status, reply, call.engine(true));
    };
    const std::optional<_qvFileList::TreeTotals> totals =
        _qvFileList::treeSize(root, descend, m_rules, keepAlive, call.sp, log);
    if (!totals) {
      if (call.sp.aborted) return log.fail("Aborted by application");
      log.logError("Failed to get summed size of directory tree.");
    } else {
      log.logDataLong("FileCount", static_cast<int64_t>(totals->files));
      log.logDataLong("TotalSizeInBytes", static_cast<int64_t>(totals->bytes));
      call.monitor()->beginWalk(static_cast<int64_t>(totals->bytes));
    }
  }
  // WS_FTP servers are walked with relative paths.
  const bool relative = containsSubstring(m_engine.greeting, "WS_FTP");
  if (relative) log.logInfo("Detected WS_FTP server, using relative paths..");
  const std::optional<std::string> base = m_engine.pwd(call.engine(true));
  if (!base) return false;
  log.logData("remoteBaseDir", *base);
  WalkHome home{*this, log};
  const std::string savedPattern = m_engine.listPattern;
  std::string current = withSlash(*base);
  const auto remoteOf = [&](const std::string& local) {
    std::string remote = (*base == "/" ? std::string{} : *base) + "/" + local.substr(root.size());
    while (remote.size() > 1 && remote.back() == '/') remote.pop_back();
    return remote;
  };

  bool result = true;
  bool fatal = false;
  std::vector<std::pair<std::string, int>> stack{{root, 0}};
  while (!stack.empty() && !fatal) {
    const auto [dir, depth] = stack.back();
    stack.pop_back();
    const std::string remoteDir = remoteOf(dir);
    if (planOnly) {
      if (events && events->VerifyUploadDir(dir)) continue;
      *plan += "c," + remoteDir + "\r\n";
    } else {
      if (events && events->VerifyUploadDir(remoteDir)) continue;
      if (withSlash(remoteDir) != current) {
        // The walk with relative paths stays where it ends.
        if (!relative) home.leaving(*base);
        std::string target = remoteDir;
        if (relative) {
          // Down from where the walk is, or from the base.
          if (!withSlash(remoteDir).starts_with(current)) {
            if (!m_engine.pathCommand("CWD", *base, call.engine(true))) {
              log.logData("dir", *base);
              log.logError("ChangeRemoteDir failed (1)");
              result = false;
              break;
            }
            current = withSlash(*base);
          }
          target = withSlash(remoteDir).substr(current.size());
          if (!target.empty() && target.back() == '/') target.pop_back();
          if (!target.empty()) target = listedNameArgument(target);
        }
        if (!target.empty() && !m_engine.pathCommand("CWD", target, call.engine(true))) {
          log.logData("dir", target);
          log.logError("ChangeRemoteDir failed (2)");
          if (const auto now = m_engine.pwd(call.engine(true))) log.logData("currentRemoteDir", *now);
          result = false;
          break;
        }
        current = withSlash(remoteDir);
      }
      if (mode != 0) {
        m_engine.setListPattern("*");
        m_engine.dirCacheFresh = false;
        if (!m_engine.checkDirCache(m_allowMlsd, call.engine(true))) {
          result = false;
          break;
        }
      }
    }

    const std::optional<LocalListing> listing = listLocalDirectory(dir, m_rules, log);
    if (!listing) {
      // Its files and everything below it are missing from the remote tree.
      result = false;
      continue;
    }
    for (const std::string& path : listing->files) {
      const std::string name = path.substr(path.rfind('/') + 1);
      // Neither a command nor a line of the plan can carry it.
      if (!isSendableName(name, log, path)) {
        result = false;
        continue;
      }
      if (planOnly) {
        if (events && events->BeginUploadFile(path)) continue;
        // The plan fails, as its upload would, on a file that cannot be read.
        if (_qvFileDataSource source; !source.openDataSourceFile(path, log)) {
          result = false;
          continue;
        }
        *plan += "p," + escapeCommas(path) + "," + escapeCommas(name) + "\r\n";
        continue;
      }
      if (!wantsUpload(mode, path, name, log)) {
        // A file that the sync passes over counts as done, so that the total measures the walk's work; the
        // climb tells of it with the next file that moves.
        const uint64_t size = FileSys::fileSize64(path, log).value_or(0);
        call.monitor()->passOver(static_cast<int64_t>(size));
        if (call.monitor()->abortCheck(log)) {
          (void)log.fail("Aborted by application");
          result = false;
          fatal = true;
          break;
        }
        continue;
      }
      if (events && events->BeginUploadFile(path)) continue;
      const LogContextExitor fileContext{log, "putFile"};
      log.logData("localFilepath", path);
      if (preview) {
        m_syncPreview += path + "\r\n";
        continue;
      }
      _qvFileDataSource source;
      if (!source.openDataSourceFile(path, log)) {
        result = false;
        continue;
      }
      // Sent as it stands: a file whose size changes while it is sent fails the walk.
      const std::optional<uint64_t> size = source.measureSize(log);
      if (!size || !m_engine.upload(false, listedNameArgument(name), source, size, call.engine(true)) ||
          !source.keptItsSize(*size, log)) {
        if (call.sp.aborted || !m_engine.control()) {
          fatal = true;
          result = false;
          break;
        }
        // A refused file is passed over, but the walk says that not everything went up.
        if (m_engine.lastTransferStatus == 550 || m_engine.lastTransferStatus == 553) {
          result = false;
          continue;
        }
        result = false;
        fatal = true;
        break;
      }
      m_syncedFiles += path.substr(root.size()) + "\r\n";
      if (events) events->EndUploadFile(path, m_engine.bytesSent);
    }
    if (fatal || !descend) continue;
    if (depth >= maxTreeDepth) {
      log.logError("The local tree is deeper than 64 directories.");
      result = false;
      continue;
    }
    std::vector<std::string> subdirs;
    for (const std::string& sub : listing->directories) {
      if (isSendableName(_qvFilePath::getLocalName(sub), log, sub)) {
        subdirs.push_back(sub);
      } else {
        result = false;
      }
    }
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) {
      const std::string sub = withSlash(*it);
      const std::string remoteSub = remoteOf(sub);
      if (planOnly) {
        if (events && events->VerifyUploadDir(sub)) continue;
      } else {
        if (events && events->VerifyUploadDir(remoteSub)) continue;
        std::string made = remoteSub;
        if (relative) {
          // The subdirectory is made from the directory that holds it.
          if (!withSlash(remoteSub).starts_with(current)) {
            log.logInfo("----- CANNOT create remote dir -----");
            log.logData("sbCurrentRemoteDir", current);
            log.logData("sbC", remoteSub);
            result = false;
            fatal = true;
            break;
          }
          made = remoteSub.substr(current.size());
          if (!made.empty()) made = listedNameArgument(made);
        }
        if (made.empty()) {
          log.logInfo("----- create remote dir??? -----");
        } else {
          LogNull quiet{log};
          int status = 0;
          std::string reply;
          (void)m_engine.simpleCommand("MKD", made, 200, 299, status, reply,
                                       FtpCall{*this, call.sp, quiet, true});
          if (call.sp.aborted || !m_engine.control()) {
            log.logData("dir", made);
            log.logError("Failed to create remote directory");
            result = false;
            fatal = true;
            break;
          }
        }
      }
      stack.emplace_back(sub, depth + 1);
    }
    // The plan lists a directory's subdirectories after its files, in ascending order.
    if (planOnly) {
      for (const std::string& sub : subdirs) {
        *plan += "d," + remoteOf(withSlash(sub)) + "\r\n";
      }
    }
  }
  if (!planOnly && !relative) {
    log.logData("originalDir", *base);
    if (!home.goBack()) result = false;
  }
  m_engine.setListPattern(savedPattern);
  m_engine.dirCacheFresh = false;
  return result;
}

bool ClsFtp2::PutTree(Text localRoot, ProgressEvent* events) {
  if (refusedWhileBusy("PutTree")) return false;
  Call call{*this, "PutTree", events};
  m_syncedFiles.clear();
  return call.finish(putTree(call, localRoot, 0, false, false, true, nullptr));
}

ClsFtp2::MaybeText ClsFtp2::CreatePlan(Text localRoot, ProgressEvent* events) {
  if (refusedWhileBusy("CreatePlan")) return {};
  Call call{*this, "CreatePlan", events};
  std::string plan;
  if (!putTree(call, localRoot, 0, true, false, true, &plan)) return call.fail();
  return call.finish(MaybeText{std::move(plan)});
}

bool ClsFtp2::SyncRemoteTree(Text localRoot, int mode, ProgressEvent* events) {
  if (refusedWhileBusy("SyncRemoteTree")) return false;
  Call call{*this, "SyncRemoteTree", events};
  m_syncedFiles.clear();
  call.log().logData("localDirPath", localRoot.view());
  return call.finish(putTree(call, localRoot, mode, false, false, true, nullptr));
}

bool ClsFtp2::SyncRemoteTree2(Text localRoot, int mode, bool descend, bool previewOnly,
                              ProgressEvent* events) {
  if (refusedWhileBusy("SyncRemoteTree2")) return false;
  Call call{*this, "SyncRemoteTree2", events};
  m_syncedFiles.clear();
  return call.finish(putTree(call, localRoot, mode, false, previewOnly, descend, nullptr));
}

bool ClsFtp2::PutPlan(Text plan, Text doneFile, ProgressEvent* events) {
  if (refusedWhileBusy("PutPlan")) return false;
  Call call{*this, "PutPlan", events};
  LogBase& log = call.log();
  ProgressEvent* sink = call.monitor()->getProgressEvent();
  std::unordered_set<std::string> done;
  const std::string donePath{trimmed(doneFile.view())};
  if (!donePath.empty() && FileSys::fileExists(donePath)) {
    const std::optional<DataBuffer> text = FileSys::readEntireFile(donePath, log);
    if (!text) return call.fail("The done file cannot be read.");
    for (std::string_view rest = text->text(); !rest.empty();) {
      const size_t end = rest.find('\n');
      std::string line{trimmedRight(rest.substr(0, end), "\r")};
      done.insert(std::move(line));
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
  }
  // Each line ends with LF or CR LF; a CR or NUL anywhere else would end a command early, so such a plan
  // fails whole before any of it is carried out.
  std::string text;
  {
    const std::string given = plan.getUtf8();
    text.reserve(given.size());
    for (size_t at = 0; at < given.size(); ++at) {
      if (given[at] == '\r' && at + 1 < given.size() && given[at + 1] == '\n') continue;
      if (given[at] == '\r' || given[at] == '\0')
        return call.fail("A plan line holds a CR or NUL byte, so the plan is not carried out.");
      text += given[at];
    }
  }
  // Every command that the plan would send is looked at as it would go out, in the command charset, before
  // the first is sent: a line that could not be sent fails the plan rather than being passed over or
  // recorded as done.
  const auto splitUpload = [](std::string_view line, std::string& local, std::string& remote) {
    // Split at the comma that no backslash escapes.
    bool second = false;
    for (size_t i = 2; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == ',') {
        (second ? remote : local) += ',';
        ++i;
      } else if (line[i] == ',' && !second) {
        second = true;
      } else {
        (second ? remote : local) += line[i];
      }
    }
  };
  for (std::string_view rest = text; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!donePath.empty() && !line.starts_with("c,") && done.contains(std::string{line})) continue;
    std::string_view command;
    std::string argument;
    if (line.starts_with("c,") || line.starts_with("d,")) {
      command = line.starts_with("c,") ? "CWD" : "MKD";
      argument = line.substr(2);
    } else if (line.starts_with("p,")) {
      std::string local, remote;
      splitUpload(line, local, remote);
      LogNull quiet{log};
      if (local.empty() || remote.empty() || !isPlainName(remote, quiet)) continue;
      command = "STOR";
      argument = listedNameArgument(remote);
    } else {
      continue;
    }
    std::string wireLine;
    DataBuffer wire;
    if (!m_engine.commandWire(command, argument, wireLine, wire, call.engine(true))) {
      log.logDataQp("planLine", line);
      return call.fail("A plan line cannot be sent, so the plan is not carried out.");
    }
  }
  // PercentDone counts the plan's lines, each as it is done or passed over, and may abort after any of them;
  // the bytes that the commands and uploads move do not count. A line that uploads nothing, passed over or
  // only changing or making a directory, is told of with the next upload, as the other walks tell of what
  // they pass over, so a plan with nothing left to upload reports just 100.
  ProgressMonitor& monitor = *call.monitor();
  monitor.beginWalk(static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')) +
                    (text.empty() || text.back() == '\n' ? 0 : 1));
  monitor.setPercentUpdatesOn(false);
  bool lineWasDone = false;
  const auto lineDone = [&] {
    if (!std::exchange(lineWasDone, false)) {
      monitor.passOver(1);
      return monitor.abortCheck(log);
    }
    monitor.setPercentUpdatesOn(true);
    const bool stop = monitor.consumeProgress(1, log);
    monitor.setPercentUpdatesOn(false);
    return stop;
  };
  bool ok = true;
  for (std::string_view rest = text; ok && !rest.empty(); ok = !lineDone()) {
    const size_t end = rest.find('\n');
    const std::string line{rest.substr(0, end)};
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!donePath.empty() && !line.starts_with("c,") && done.contains(line)) continue;
    if (line.starts_with("c,")) {
      if (!m_engine.pathCommand("CWD", line.substr(2), call.engine(true))) ok = false;
    } else if (line.starts_with("d,")) {
      int status = 0;
      std::string reply;
      (void)m_engine.simpleCommand("MKD", line.substr(2), 200, 299, status, reply, call.engine(true));
    } else if (line.starts_with("p,")) {
      std::string local, remote;
      splitUpload(line, local, remote);
      if (local.empty() || remote.empty() || !isPlainName(remote, log)) continue;
      if (sink && sink->BeginUploadFile(local)) continue;
      _qvFileDataSource source;
      if (!source.openDataSourceFile(local, log)) {
        ok = false;
        break;
      }
      const std::optional<uint64_t> size = source.measureSize(log);
      if (!size || !m_engine.upload(false, listedNameArgument(remote), source, size, call.engine(true)) ||
          !source.keptItsSize(*size, log)) {
        // A refused file is not done: the run fails, and a later run tries it again.
        ok = false;
        break;
      }
      if (sink) sink->EndUploadFile(local, static_cast<int64_t>(source.getSize().value_or(0)));
      lineWasDone = true;
    } else {
      continue;
    }
    if (!ok) break;
    if (call.sp.abortCheck(log)) {
      ok = false;
      break;
    }
    if (!donePath.empty()) (void)FileSys::appendToFile(donePath, asBytes(line + "\r\n"), log);
  }
  monitor.setPercentUpdatesOn(true);
  return call.finish(ok);
}

bool ClsFtp2::deleteDir(Call& call, WalkHome& home, const std::string& prefix, int depth) {
  LogBase& log = call.log();
  if (depth > maxTreeDepth) return log.fail("The remote tree is deeper than 64 directories.");
  ProgressEvent* events = call.monitor()->getProgressEvent();
  m_engine.dirCacheFresh = false;
  if (!m_engine.checkDirCache(m_allowMlsd, call.engine(true)))
    return log.fail("Failed to get directory contents");
  const std::vector<FtpEntry> entries = m_engine.listing.entries();
  for (const FtpEntry& entry : entries) {
    if (entry.isDirectory) continue;
    if (!isPlainName(entry.name, log)) continue;
    if (call.sp.abortCheck(log)) return false;
    if (events && events->VerifyDeleteFile(prefix + entry.name)) continue;
    if (!m_engine.pathCommand("DELE", listedNameArgument(entry.name), call.engine(true))) {
      log.logData("filename", prefix + entry.name);
      return log.fail("Failed to delete file");
    }
  }
  std::optional<std::string> here;  // the way back after each subdirectory, as in the download walk
  for (const FtpEntry& entry : entries) {
    if (!entry.isDirectory || entry.name == "." || entry.name == ".." || !isPlainName(entry.name, log))
      continue;
    if (events && events->VerifyDeleteDir(prefix + entry.name)) continue;
    if (!here && !(here = m_engine.pwd(call.engine(true))))
      return log.fail("Failed to get current remote directory");
    if (depth == 0) home.leaving(*here);
    if (!m_engine.pathCommand("CWD", listedNameArgument(entry.name), call.engine(true))) {
      log.logData("dir", entry.name);
      return log.fail("Failed to set remote directory");
    }
    if (!deleteDir(call, home, prefix + entry.name + "/", depth + 1)) return false;
    if (!m_engine.pathCommand("CWD", *here, call.engine(true)))
      return log.fail("Failed to move back up remote directory");
    if (depth == 0) home.returned();
    if (!m_engine.pathCommand("RMD", listedNameArgument(entry.name), call.engine(true))) {
      log.logData("dir", prefix + entry.name);
      return log.fail("Failed to remove directory");
    }
  }
  return true;
}

bool ClsFtp2::DeleteTree(ProgressEvent* events) {
  if (refusedWhileBusy("DeleteTree")) return false;
  Call call{*this, "DeleteTree", events};
  call.monitor()->beginWalk(0);
  const std::string savedPattern = m_engine.listPattern;
  m_engine.setListPattern("*");
  WalkHome home{*this, call.log()};
  const bool ok = deleteDir(call, home, "/", 0);
  m_engine.setListPattern(savedPattern);
  m_engine.dirCacheFresh = false;
  return call.finish(ok);
}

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
    return std::pair{std::string{listed}, std::string{name}};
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

// The members that act on the files a pattern names must tell its folders from its files. By NLST, which
// tells neither, the pattern's folder is listed again by LIST or MLSD and the names it shows as folders are
// left. A server's glob may list a matching folder's contents as if they stood at the pattern's place
// (pure-ftpd lists "d*" as "ls d*" does): where it lists a file that the pattern does not match there, the
// pattern's folder is listed instead and its names matched here.
bool listToAct(_qvFtp2& engine, std::string_view pattern, bool& allow, std::string& text, FtpCall call) {
  const bool nlst = engine.preferNlst;
  bool ok = engine.fetchListing(pattern, allow, false, text, call);
  if (!ok) return false;
  const auto placeOf = [&](const FtpEntry& entry) { return nameUnder(pattern, entry.name, call.log); };
  const auto& entries = engine.listing.entries();
  engine.preferNlst = false;
  if (!nlst &&
      std::ranges::any_of(entries, [&](const FtpEntry& e) { return !e.isDirectory && !placeOf(e); })) {
    call.log.logInfo("The server listed names the pattern does not match: matching its folder here.");
    engine.matchLocally = true;
    ok = engine.fetchListing(pattern, allow, false, text, call);
  } else if (std::ranges::any_of(entries, [](const FtpEntry& e) { return !e.typeKnown(); })) {
    FtpListing named = engine.listing;
    engine.matchLocally = true;
    ok = engine.fetchListing(pattern, allow, false, text, call);
    std::unordered_set<std::string> folders;
    for (const FtpEntry& entry : engine.listing.entries())
      if (const auto names = entry.isDirectory ? placeOf(entry) : std::nullopt) folders.insert(names->first);
    for (int i = 0; i < named.count(); ++i) {
      FtpEntry* entry = named.at(i);
      const auto names = entry->typeKnown() ? std::nullopt : placeOf(*entry);
      if (names && folders.contains(names->first)) entry->isDirectory = true;
    }
    engine.listing = std::move(named);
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
  std::unordered_set<std::string> saved;
  bool passedOver = false;
  for (const FtpEntry& entry : entries) {
    if (entry.isDirectory) continue;
    if (call.sp.abortCheck(log)) return -1;
    const auto names = nameUnder(pattern, entry.name, log);
    if (!names) continue;
    // Characters that other systems refuse in a name stay out of the local one.
    std::string localName = names->second;
    for (char& c : localName)
      if (containsChar(":\"|<>?*", c)) c = '_';
    const std::optional<std::string> localPath = _qvFilePath::checkedJoinFilename(dir, localName, log);
    if (!localPath) continue;
    if (savedBefore(saved, *localPath, entry.name, log)) {
      passedOver = true;
      continue;
    }
    if (call.monitor()->getProgressEvent() &&
        call.monitor()->getProgressEvent()->BeginDownloadFile(entry.name))
      continue;
    if (!m_engine.downloadToFile(names->first, *localPath, call.engine(true), dir)) {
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
  for (const FtpEntry& entry : entries) {
    const auto names = entry.isDirectory ? std::nullopt : nameUnder(pattern, entry.name, log);
    if (!names) continue;
    if (!m_engine.pathCommand("DELE", names->first, call.engine(true))) {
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
