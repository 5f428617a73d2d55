// Making a local tree follow a remote one, and the reverse, file by file.
#include <unordered_map>

#include "core/ascii.h"
#include "core/file_matching_spec.h"
#include "core/hex.h"
#include "files/fs/directory_walker.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "transfer/sftp/cls_sftp_dir.h"
#include "transfer/sftp/sftp_call.h"

namespace quorvan {
namespace {

// Deeper than any real tree; a server that nests without end stops here.
constexpr size_t deepestLevel = 64;

struct SyncMode {
  int number;
  std::string_view line;
};

constexpr SyncMode downloadModes[] = {
    {0, "mode 0: Download all files."},
    {1, "mode 1: Download only missing files."},
    {2, "mode 2: Download missing and newer files."},
    {3, "mode 3: Download only newer (already existing) files."},
    {5, "mode 5: Download missing or files with size differences."},
    {6, "mode 6: Download missing, newer, or files with size differences."},
    {99, "mode 99: Do not download files, but instead delete remote files that do not exist locally."},
};

constexpr std::string_view uploadModes[] = {
    "mode 0: Upload all files.",
    "mode 1: Upload only missing files.",
    "mode 2: Upload missing and newer files.",
    "mode 3: Upload only newer (already existing) files.",
    "mode 4: Upload missing or files with size differences.",
    "mode 5: Upload missing, newer, or files with size differences.",
};

// A name that no directory of a POSIX server can list: it never becomes part of a local path. A backslash is
// an ordinary character of a name there, as it is here.
bool isImpossibleName(std::string_view name) {
  return name.empty() || name.find_first_of(std::string_view{"/\0", 2}) != std::string_view::npos;
}

// The caller's remote root, with '/' for '\\' as every remote path of a caller has it, and a final '/'. The
// paths below it are made of listed or local names, whose backslashes stay.
std::string remoteRootOf(std::string_view path) {
  std::string result{path};
  std::ranges::replace(result, '\\', '/');
  if (!result.empty() && !result.ends_with('/')) result += '/';
  return result;
}

std::string remoteChild(std::string_view directory, std::string_view name) {
  std::string result{directory};
  if (!result.empty() && !result.ends_with('/')) result += '/';
  return result + std::string{name};
}

// The path below the remote root, as `SyncedFiles` lists it.
std::string relativeTo(std::string_view root, std::string_view path) {
  std::string result{path};
  if (!root.empty()) {
    if (const size_t at = result.find(root); at != std::string::npos) result.erase(at, root.size());
  }
  if (result.starts_with('/')) result.erase(0, 1);
  return result;
}

bool isMissingStatus(int code) {
  return code == static_cast<int>(SftpStatus::NoSuchFile) || code == static_cast<int>(SftpStatus::NoSuchPath);
}

struct SyncDirectory {
  std::string remote;
  std::string local;
  size_t depth = 0;
};

}  // namespace

void ClsSFtp::addSyncedFile(std::string_view relativePath) {
  const CritSecExitor lock{*this};
  m_syncedFiles.append(relativePath);
  m_syncedFiles.append("\r\n");
}

FileMatchingSpec ClsSFtp::syncFilter() const {
  return {.filesMustMatch = PatternList{locked(m_syncMustMatch)},
          .filesMustNotMatch = PatternList{locked(m_syncMustNotMatch)},
          .directoriesMustMatch = PatternList{locked(m_syncMustMatchDir)},
          .directoriesMustNotMatch = PatternList{locked(m_syncMustNotMatchDir)}};
}

// Before each step of a walk that talks to the server, and once the last has returned. An abort stops the
// walk and ends the connection, as an abort in a transfer does, whichever step or check noticed it; a session
// that a step released (an abort in its last request, a lost connection) stops it before anything more is
// sent.
bool ClsSFtp::walkMayGoOn(Call& call) {
  LogBase& log = call.log();
  if (!m_session || !checkConnected(log)) return log.fail("The SFTP session ended during the walk.");
  if (!call.monitor()->isAborted(log)) return true;
  log.logInfo("The application must reconnect and re-authenticate after aborting.");
  dropConnection();
  return log.fail("Aborted by application");
}

bool ClsSFtp::SyncTreeDownload(Text remoteRoot, Text localRoot, int mode, bool recurse,
                               ProgressEvent* events) {
  Call call{*this, "SyncTreeDownload", events};
  m_xferByteCount = 0;
  put_SyncedFiles(XString{});
  if (!call.checkReady()) return false;
  call.monitor()->beginWalk(0);
  return call.finish(syncTreeDownload(call, remoteRoot, localRoot, mode, recurse));
}

bool ClsSFtp::syncTreeDownload(Call& call, std::string_view remoteRoot, std::string_view localRoot, int mode,
                               bool recurse) {
  LogBase& log = call.log();
  const LogContextExitor context{log, "syncTreeDownload"};
  const auto known = std::ranges::find(downloadModes, mode, &SyncMode::number);
  if (known == std::end(downloadModes)) return log.fail("Not a valid mode");
  log.logInfo(known->line);

  const std::string remoteBase = remoteRootOf(remoteRoot);
  std::string localBase{localRoot};
  std::ranges::replace(localBase, '\\', '/');
  log.logData("localBaseDir", "[" + localBase + "]");
  log.logData("remoteBaseDir", "[" + remoteBase + "]");
  log.logDataLong("syncMode", mode);
  log.logDataBool("recursiveDescend", recurse);

  // Deleting what the local side lacks only makes sense when there is a local side.
  if (mode == 99 && !FileSys::isDirectory(localBase)) {
    log.logData("localDir", localBase);
    return log.fail("The local root directory does not exist.");
  }
  if (!FileSys::ensureDir(localBase, log)) {
    log.logData("localDir", localBase);
    return log.fail("Failed to create local root directory.");
  }

  // The whole call is one climb of PercentDone, to the scale when it ends. The total costs a pass over the
  // remote tree, which only a PercentDone listener needs.
  if (call.monitor()->listensToPercentDone()) {
    const LogContextExitor sizing{log, "getRemoteTreeSize"};
    int64_t total = 0;
    if (!syncDownloadWalk(call, remoteBase, localBase, mode, recurse, &total))
      return log.fail("Failed to get total size of what needs to be downloaded.");
    log.logDataLong("totalSizeInBytes", total);
    call.monitor()->beginWalk(total);
  }
  return syncDownloadWalk(call, remoteBase, localBase, mode, recurse, nullptr);
}

bool ClsSFtp::syncDownloadWalk(Call& call, const std::string& remoteBase, const std::string& localBase,
                               int mode, bool recurse, int64_t* total) {
  LogBase& log = call.log();
  const bool measuring = total != nullptr;
  const FileMatchingSpec filter = syncFilter();
  const bool skipEmpty = log.hasOption("NoSyncDownloadEmptyFiles");
  std::vector<SyncDirectory> pending{{remoteBase, localBase, 0}};
  while (!pending.empty()) {
    if (!walkMayGoOn(call)) return false;
    const SyncDirectory directory = std::move(pending.back());
    pending.pop_back();
    if (!measuring) call.monitor()->progressInfo("syncRemoteDir", directory.remote);
    // No local folder below the root is looked into through a link, whatever the mode: what is there is read
    // only where the files would be written.
    if (directory.local != localBase && !FileSys::noLinkBelow(localBase, directory.local, log)) return false;
    if (!measuring && m_syncCreateAllLocalDirs && !FileSys::isDirectory(directory.local)) {
      call.monitor()->progressInfo("syncCreateLocalDir", directory.local);
      if (!FileSys::ensureOutsideDir(localBase, directory.local, log)) {
        log.logData("localDir", directory.local);
        return log.fail("Failed to create local directory.");
      }
      addSyncedFile(relativeTo(remoteBase, directory.remote) + "/");
    }

    const std::optional<std::string> handle = openDir(call, directory.remote, true, true);
    if (!handle) {
      log.logData("remoteDir", directory.remote);
      return log.fail("Failed to open the remote directory.");
    }
    const Ref<ClsSFtpDir> listing = readDir(call, *handle, listingFilter(), true);
    if (!getSshTransport()) return log.fail("Failed to read the remote directory.");
    if (!closeHandle(call, *handle, true)) return log.fail("Failed to close remote directory handle.");
    if (!listing) {
      log.logData("remoteDir", directory.remote);
      return log.fail("Failed to read the remote directory.");
    }

    for (const _qvSFtpFile& entry : listing->entries()) {
      const std::string& name = entry.filename;
      if (name == "." || name == "..") continue;
      // What cannot be made fails the download rather than leaving a tree that looks whole.
      if (isImpossibleName(name)) {
        log.logData("unsafeRemoteName", toHex(asBytes(name)));
        log.logData("remoteDir", directory.remote);
        return log.fail("The server listed a name that cannot be a file name.");
      }
      const SftpFileType type = entry.attrs.fileType();
      const bool isDirectory = type == SftpFileType::Directory;
      if (!isDirectory && type != SftpFileType::Regular) continue;
      if (isDirectory ? filter.skipDirectory(name) : filter.skipFile(name)) continue;

      const std::optional<std::string> localPath =
          _qvFilePath::checkedJoin(directory.local, name, log, _qvFilePath::OutsideSeparators::SlashOnly);
      if (!localPath) return log.fail("The server listed a name that cannot be a local file name.");
      const std::string remotePath = remoteChild(directory.remote, name);
      const std::string relative = relativeTo(remoteBase, remotePath);
      const std::optional<platform::FileStatus> local = FileSys::getStatus(*localPath);
      // A link at a file's name that leads nowhere or round in a circle: where only being there counts it is
      // there; elsewhere it holds no file, and a download takes its place.
      const bool linkAtName = !local && !isDirectory && FileSys::isLinkToNothing(*localPath);
      const bool linkOnly = linkAtName && (mode == 1 || mode == 99);
      if (!local && !linkAtName && FileSys::checkExistence(*localPath, log) != FileSys::Existence::Missing) {
        log.logData("unreadableLocalPath", *localPath);
        return log.fail("The local path cannot be examined.");
      }

      if (isDirectory) {
        // Only a directory that would be entered or made needs its place.
        if (local && local->kind != platform::FileKind::Directory && (recurse || m_syncCreateAllLocalDirs)) {
          log.logData("notALocalDirectory", *localPath);
          return log.fail("A local file stands where the remote directory would go.");
        }
        if (recurse) {
          if (directory.depth + 1 >= deepestLevel) return log.fail("The remote tree is nested too deeply.");
          pending.push_back({remotePath, *localPath, directory.depth + 1});
        }
        if (!measuring && !local && m_syncCreateAllLocalDirs && !recurse) {
          call.monitor()->progressInfo("syncCreateLocalDir", *localPath);
          if (!FileSys::ensureOutsideDir(localBase, *localPath, log))
            return log.fail("Failed to create local directory.");
          addSyncedFile(relative + "/");
        }
        continue;
      }

      if (linkOnly) continue;
      if (mode == 99) {
        if (local || measuring) continue;
        if (!walkMayGoOn(call)) return false;
        call.monitor()->progressInfo("syncDeleteRemoteFile", remotePath);
        if (!removeFile(call, remotePath, true)) return false;
        addSyncedFile(relative);
        continue;
      }

      const uint64_t remoteSize = entry.attrs.size;
      if (skipEmpty && remoteSize == 0) continue;
      std::string_view reason;
      if (mode == 0) {
        reason = "syncDownload.all";
      } else if (!local) {
        if (mode != 3) reason = "syncDownload.nonExist";
      } else if (mode == 1) {
        continue;
      } else if ((mode == 5 || mode == 6) && local->size != remoteSize) {
        reason = "syncDownload.sizeDiff";
      } else if (mode == 2 || mode == 3 || mode == 6) {
        const std::optional<int64_t> remoteTime = entry.attrs.getUnixTime(SftpTime::Modify);
        if (remoteTime && *remoteTime > local->modified) {
          if (log.isVerbose()) log.logInfo("Remote date/time is AFTER local date/time...");
          reason = "syncDownload.newer";
        }
      }
      if (reason.empty()) continue;
      if (measuring) {
        *total += static_cast<int64_t>(remoteSize);
        continue;
      }

      if (!walkMayGoOn(call)) return false;
      call.monitor()->progressInfo(reason, remotePath);
      if (!FileSys::ensureOutsideDir(localBase, _qvFilePath::getLocalDirectory(*localPath), log))
        return false;
      if (!downloadFileByName(call, remotePath, *localPath, false, true, localBase)) return false;
      addSyncedFile(relative);
    }
  }
  return walkMayGoOn(call);
}

bool ClsSFtp::SyncTreeUpload(Text localRoot, Text remoteRoot, int mode, bool recurse, ProgressEvent* events) {
  Call call{*this, "SyncTreeUpload", events};
  m_xferByteCount = 0;
  put_SyncedFiles(XString{});
  if (!call.checkReady()) return false;
  call.monitor()->beginWalk(0);
  return call.finish(syncTreeUpload(call, localRoot, remoteRoot, mode, recurse));
}

bool ClsSFtp::syncTreeUpload(Call& call, std::string_view localRoot, std::string_view remoteRoot, int mode,
                             bool recurse) {
  LogBase& log = call.log();
  const LogContextExitor context{log, "syncTreeUpload"};
  const bool ignoreOpenFailures =
      containsSubstringNoCase(locked(m_syncDirectives), "UploadIgnoreLocalOpenFailures");
  if (mode < 0 || mode > 5) mode = 1;
  log.logInfo(uploadModes[mode]);

  const std::string remoteBase = remoteRootOf(remoteRoot);
  std::string localBase{localRoot};
  std::ranges::replace(localBase, '\\', '/');
  log.logData("localBaseDir", "[" + localBase + "]");
  log.logData("remoteBaseDir", "[" + remoteBase + "]");
  log.logDataLong("syncMode", mode);
  log.logDataBool("recursiveDescend", recurse);
  if (!FileSys::isDirectory(localBase)) {
    return log.fail("Local root directory not accessible. Check to make sure the local directory exists.");
  }
  {
    const std::optional<std::string> handle =
        openDir(call, remoteBase.empty() ? "." : remoteBase, true, true);
    if (!handle) return log.fail("The remote base directory does not exist.");
    if (!closeHandle(call, *handle, true)) {
      return log.fail(
          "Failed to close directory handle after test to determine remote base directory existence.");
    }
  }

  const FileMatchingSpec filter = syncFilter();
  const bool checkNewer = mode == 2 || mode == 3 || mode == 5;
  const bool checkSize = mode == 4 || mode == 5;

  // What the remote side holds, a listing per directory, read when the first of its files is decided.
  std::unordered_map<std::string, std::unordered_map<std::string, SFtpFileAttr>> remoteListings;
  const auto remoteEntries =
      [&](const std::string& remoteDir) -> const std::unordered_map<std::string, SFtpFileAttr>* {
    if (const auto found = remoteListings.find(remoteDir); found != remoteListings.end())
      return &found->second;
    std::unordered_map<std::string, SFtpFileAttr> names;
    const SftpNameFilter everything{.keepDots = false, .charset = locked(m_filenameCharset)};
    const Ref<ClsSFtpDir> listing = listDirectory(call, remoteDir.empty() ? "." : remoteDir, everything);
    if (listing) {
      for (const _qvSFtpFile& entry : listing->entries()) names.emplace(entry.filename, entry.attrs);
    } else if (!isMissingStatus(m_lastStatusCode)) {
      // Only the server's word that the directory is missing makes its files missing.
      log.logData("remoteDir", remoteDir);
      log.logError("Cannot tell which files the remote directory holds.");
      return nullptr;
    }
    return &remoteListings.emplace(remoteDir, std::move(names)).first->second;
  };

  // Directories left out by the filters, and everything below them.
  std::vector<std::string> skippedDirs;
  const auto isBelowSkipped = [&](std::string_view relative) {
    return std::ranges::any_of(skippedDirs, [&](const std::string& dir) {
      return relative.size() > dir.size() && relative.starts_with(dir) && relative[dir.size()] == '/';
    });
  };

  // The total if every file were uploaded; a file passed over counts as done, told with the next one that
  // moves. Only a PercentDone listener needs it, so the tree is walked twice only then.
  if (call.monitor()->listensToPercentDone()) {
    const LogContextExitor sizing{log, "getDirTreeSize"};
    int64_t total = 0;
    DirectoryWalker walk{localBase};
    while (walk.advance(recurse)) {
      if (!walk.isDirectory() && !filter.skipFile(_qvFilePath::getLocalName(walk.relativePath()))) {
        total += static_cast<int64_t>(walk.fileSize());
      }
    }
    if (walk.unlistedDirectory()) {
      log.logData("unlistedDirectory", *walk.unlistedDirectory());
      log.logError("Failed to get summed size of directory tree.");
      log.logInfo("Continuing without percent-done callbacks.");
    } else {
      log.logDataLong("totalSizeInBytes", total);
      log.logInfo("This is the total size if all files are uploaded.");
      call.monitor()->beginWalk(total);
    }
  }

  // What cannot be listed or examined fails the upload rather than leaving a remote tree that looks whole.
  const auto unlisted = [&](const DirectoryWalker& walk) {
    if (!walk.unlistedDirectory()) return false;
    log.logData("unlistedLocalDir", _qvFilePath::joinLocal(localBase, *walk.unlistedDirectory()));
    return true;
  };
  int uploaded = 0;
  bool walkedAny = false;
  DirectoryWalker walk{localBase};
  while (walk.advance(recurse)) {
    if (unlisted(walk)) return log.fail("A local directory cannot be listed.");
    walkedAny = true;
    if (!walkMayGoOn(call)) return false;
    // The walk separates with "/"; a backslash is part of a local name, and the remote file gets it too.
    const std::string relative = walk.relativePath();
    if (isBelowSkipped(relative)) continue;
    const std::string fullPath = walk.fullPath();
    const std::string remotePath = remoteBase + relative;
    const std::string_view name = _qvFilePath::getLocalName(relative);

    if (walk.isDirectory()) {
      if (walk.isSymlink() || filter.skipDirectory(name)) {
        skippedDirs.push_back(relative);
        continue;
      }
      if (!recurse) continue;
      if (createDir(call, remotePath, true)) {
        call.monitor()->progressInfo("createdRemoteDir", remotePath);
        addSyncedFile(relative);
        remoteListings.emplace(remotePath + "/", std::unordered_map<std::string, SFtpFileAttr>{});
      } else if (!getSshTransport()) {
        return false;
      }
      continue;
    }
    if (filter.skipFile(name)) continue;

    // A link that leads nowhere, or round in a circle, is a file that cannot be read.
    const std::optional<platform::FileStatus> local = FileSys::getStatus(fullPath, log);
    if (!local) return log.fail("Failed to get local file's last-mod date/time.");
    // A pipe, socket or device has no content to send; downloads likewise pass over remote ones.
    if (local->kind != platform::FileKind::Regular) {
      log.logData("passedOverSpecialFile", fullPath);
      continue;
    }

    bool upload = mode == 0;
    if (!upload) {
      const auto* entries = remoteEntries(remoteBase + std::string{_qvFilePath::getLocalDirectory(relative)});
      if (!entries) return false;
      const auto remote = entries->find(std::string{name});
      const bool verbose = log.isVerbose();
      if (remote == entries->end()) {
        upload = mode != 3;
        if (upload && verbose) log.logInfo("Uploading because remote file is missing.");
      } else {
        const std::optional<int64_t> remoteTime = remote->second.getUnixTime(SftpTime::Modify);
        if (checkNewer && remoteTime && *remoteTime < local->modified) {
          upload = true;
          if (verbose) log.logInfo("Uploading because local file is newer.");
        }
        if (!upload && checkSize && remote->second.size != local->size) {
          upload = true;
          if (verbose) log.logInfo("Uploading because of size difference.");
        }
        if (!upload && m_unconfirmedUploads.contains(remotePath)) {
          upload = true;
          if (verbose) log.logInfo("Uploading because its last upload stopped with its size not set.");
        }
      }
    }
    if (!walkMayGoOn(call)) return false;
    if (!upload) {
      call.monitor()->passOver(static_cast<int64_t>(local->size));
      continue;
    }

    call.monitor()->progressInfo("syncUploadFile",
                                 "<file localPath=\"" + fullPath + "\" remotePath=\"" + remotePath + "\" />");
    bool localOpenFailed = false;
    if (!uploadFileByName(call, remotePath, fullPath, true, &localOpenFailed)) {
      if (localOpenFailed && ignoreOpenFailures) continue;
      return false;
    }
    ++uploaded;
    addSyncedFile(relative);
    if (!setFileTime(call, SftpTime::Modify, remotePath, false, QuorvanSysTime::fromUnixTime(local->modified),
                     true)) {
      return false;
    }
  }
  if (unlisted(walk)) return log.fail("A local directory cannot be listed.");
  if (!walkedAny) log.logInfo("The local base directory is empty.  There is nothing to upload.");
  log.logDataLong("numFilesUploaded", uploaded);
  return walkMayGoOn(call);
}

}  // namespace quorvan
