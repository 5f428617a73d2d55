// Whole local trees uploaded or synchronised to the server, and the plans that describe and replay them.
#include "files/fs/file_list.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/file_source.h"
#include "platform/file_system.h"
#include "transfer/ftp/ftp_trees_internal.h"

#include <chrono>

namespace quorvan {

using ftp_trees::isPlainName;
using ftp_trees::isSendableName;
using ftp_trees::listLocalDirectory;
using ftp_trees::LocalListing;
using ftp_trees::maxTreeDepth;
using ftp_trees::withSlash;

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

std::string escapeCommas(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == ',') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

namespace ftp_trees {

std::optional<LocalListing> listLocalDirectory(const std::string& directory, const FileMatchingSpec& rules,
                                               LogBase& log, std::string_view filePattern) {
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

}  // namespace ftp_trees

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
            if (!m_engine.changeBackTo(*base, call.engine(true))) {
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
        // A folder built from PWD is never retried without its leading "/": from wherever the session is,
        // that names another folder.
        if (!target.empty() && !m_engine.pathCommand("CWD", target, false, call.engine(true))) {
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
      // A plan's folders are named from the root, as CreatePlan read them from PWD: none is tried again
      // below the current folder, which would store the files in another one.
      if (!m_engine.pathCommand("CWD", line.substr(2), false, call.engine(true))) ok = false;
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

}  // namespace quorvan
