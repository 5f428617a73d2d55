// Trees over SCP: the sink of "scp -rpf", which refuses what it does not want, and the source of "scp -rpt".
#include "core/ascii.h"
#include "core/file_matching_spec.h"
#include "core/hex.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/file_output.h"
#include "files/io/file_source.h"
#include "net/ssh/cls_ssh.h"
#include "platform/file_system.h"
#include "runtime/method_frame.h"
#include "transfer/scp/cls_scp.h"

#include <algorithm>
#include <unordered_set>

namespace quorvan {
namespace {

using Inventory = std::unordered_map<std::string, ScpFileInfo>;

// Deeper than any real tree; a server that nests without end stops here.
constexpr size_t deepestLevel = 64;

constexpr std::string_view ready{"\0", 1};
constexpr std::string_view skip{"\x01skip\n"};

enum class Test { Always, Missing, MissingOrNewer, ExistingNewer, MissingOrSize, MissingNewerOrSize };

// The two directions number the modes differently.
Test downloadTest(int mode) {
  switch (mode) {
    case 0: return Test::Always;
    case 1: return Test::Missing;
    case 2: return Test::MissingOrNewer;
    case 5: return Test::MissingOrSize;
    case 6: return Test::MissingNewerOrSize;
    default: return Test::ExistingNewer;
  }
}

Test uploadTest(int mode) {
  switch (mode) {
    case 0: return Test::Always;
    case 1: return Test::Missing;
    case 2: return Test::MissingOrNewer;
    case 4: return Test::MissingOrSize;
    case 5: return Test::MissingNewerOrSize;
    default: return Test::ExistingNewer;
  }
}

// SCP carries whole seconds, so both sides are compared in seconds.
bool shouldTransfer(Test test, const std::optional<platform::FileStatus>& target, int64_t sourceTime,
                    uint64_t sourceSize, int64_t targetTime) {
  if (test == Test::Always) return true;
  if (!target) return test != Test::ExistingNewer;
  const bool newer = sourceTime > targetTime;
  const bool sizeDiffers = sourceSize != target->size;
  switch (test) {
    case Test::Missing: return false;
    case Test::MissingOrNewer:
    case Test::ExistingNewer: return newer;
    case Test::MissingOrSize: return sizeDiffers;
    case Test::MissingNewerOrSize: return newer || sizeDiffers;
    case Test::Always: return true;
  }
  return false;
}

std::string joinRelative(std::string_view directory, std::string_view name) {
  return directory.empty() ? std::string{name} : std::string{directory} + "/" + std::string{name};
}

// A directory that the server announced and the sink entered.
struct OpenDirectory {
  std::string relativePath;
  std::string localPath;  // empty when nothing is written (the inventory pass)
  uint32_t permissions = 0755;
};

}  // namespace

FileMatchingSpec ClsScp::syncFilter() const {
  const CritSecExitor lock{*this};
  return {.filesMustMatch = PatternList{m_syncMustMatch},
          .filesMustNotMatch = PatternList{m_syncMustNotMatch},
          .directoriesMustMatch = PatternList{m_syncMustMatchDir},
          .directoriesMustNotMatch = PatternList{m_syncMustNotMatchDir}};
}

void ClsScp::addSyncedFile(std::string_view relativePath) {
  const CritSecExitor lock{*this};
  m_syncedFiles.append(relativePath);
  m_syncedFiles.append("\r\n");
}

bool ClsScp::SyncTreeDownload(Text remoteRoot, Text localRoot, int mode, bool recurse,
                              ProgressEvent* events) {
  MethodFrame call{*this, "SyncTreeDownload", events};
  // One climb over the whole call, which an empty walk also ends at the scale.
  call.monitor()->beginWalk(0);
  put_SyncedFiles(XString{});
  LogBase& log = call.log();
  log.logData("remoteDirRoot", remoteRoot);
  log.logData("localDirRoot", localRoot);
  log.logDataLong("mode", mode);
  std::string local{localRoot};
  std::ranges::replace(local, '\\', '/');
  if (!FileSys::ensureDir(local, log)) return call.fail("Failed to create the local root directory.");
  // Finding the total costs a pass over the remote tree, which only a PercentDone listener needs.
  if (call.monitor()->listensToPercentDone()) {
    int64_t total = 0;
    if (!receiveTree(call, remoteRoot, local, mode, recurse, nullptr, &total)) {
      return call.fail("Failed to get total size of what needs to be downloaded.");
    }
    call.monitor()->beginWalk(total);
  }
  return call.finish(receiveTree(call, remoteRoot, local, mode, recurse, nullptr, nullptr));
}

// The sink of "scp -rpf". With an inventory it only records the remote files, and refuses all of them.
bool ClsScp::receiveTree(MethodFrame& call, std::string_view remoteRoot, std::string_view localRoot, int mode,
                         bool recurse, Inventory* inventory, int64_t* total) {
  LogBase& log = call.log();
  const LogContextExitor context{log, "consumeRecursiveResponse"};
  const Ref<SshTransport> connection = transport(log);
  if (!connection) return false;
  SocketParams sp{call.monitor()};
  const std::unique_ptr<ScpStream> scp = start(connection, "-rpf", remoteRoot, sp, log);
  if (!scp || !scp->send(ready, sp, log)) return false;

  const FileMatchingSpec filter = syncFilter();
  const Test test = downloadTest(mode);
  std::vector<OpenDirectory> open;
  std::unordered_set<std::string> saved;
  bool sawWarning = false;
  bool refused = false;
  const auto fatal = [&](std::string_view reason) {
    scp->abortRemainder(sp, log);
    return log.fail(reason);
  };

  for (;;) {
    if (call.monitor()->abortCheck(log)) return log.fail("Aborted by application callback");
    ScpFileInfo info;
    if (!scp->receiveFileInfo(info, sp, log)) {
      // The server's EOF ends the stream only where a whole tree or a lone file has been received.
      if (const std::string errors = scp->takeStderr(); !errors.empty())
        log.logData("scp_errors", trimmed(errors));
      return log.fail("Consume recursive response failed.");
    }
    if (!info.warning.empty()) {
      // The server goes on with the next item, but the tree did not arrive whole.
      sawWarning = true;
      continue;
    }

    if (info.isEndOfDirectory) {
      if (open.empty()) return fatal("unexpected empty dir stack.");
      const OpenDirectory finished = std::move(open.back());
      open.pop_back();
      if (!scp->send(ready, sp, log)) return false;
      // A directory becomes read-only only after its files are written.
      if (!finished.localPath.empty() && !(finished.permissions & 0200))
        (void)FileSys::makeOutsideDirReadOnly(localRoot, finished.localPath, log);
      if (open.empty()) break;
      continue;
    }

    // The root's own name never becomes a path, so any name will do for it. Any other is a local name as it
    // stands; one that cannot be is refused, and the walk goes on without it but fails in the end.
    const bool isRoot = open.empty();
    const std::string parent = isRoot ? std::string{} : open.back().relativePath;
    // The inventory only learns what the server has.
    std::optional<std::string> localPath{localRoot};
    if (!inventory && !(isRoot && info.isDirectory)) {
      localPath = _qvFilePath::checkedJoinName(
          parent.empty() ? localRoot : _qvFilePath::joinLocal(localRoot, parent), info.filename, log);
    }
    if (!localPath) {
      log.logData("remoteDir", parent);
      refused = true;
      if (!scp->send(skip, sp, log)) return false;
      if (isRoot) break;
      continue;
    }

    if (info.isDirectory) {
      const std::string relative = isRoot ? std::string{} : joinRelative(parent, info.filename);
      const bool enter =
          isRoot || (recurse && !filter.skipDirectory(info.filename) && open.size() < deepestLevel);
      if (!enter) {
        if (log.isVerbose()) {
          log.logData("skipDir", info.filename);
          log.logInfo("Skipping this directory: sending 1 skip-data byte..");
        }
        if (!scp->send(skip, sp, log)) return false;
        continue;
      }
      // No local folder below the root is looked into through a link, whatever the mode.
      if (!isRoot && !inventory && !FileSys::noLinkBelow(localRoot, *localPath, log))
        return fatal("A local folder on the way is a symbolic link.");
      OpenDirectory directory{relative, {}, info.permissions};
      if (total) {
        if (!FileSys::isDirectory(*localPath)) {
          if (log.isVerbose()) log.logInfo("This file will be downloaded..");
          *total += 100;
        }
      } else if (!inventory) {
        if (!FileSys::isDirectory(*localPath)) {
          if (log.isVerbose()) log.logInfo("This file will be downloaded..");
          if (!FileSys::ensureOutsideDir(localRoot, *localPath, log))
            return fatal("Failed to create a local directory.");
          call.monitor()->progressInfo("scp-localdir-created", *localPath);
          // A folder made moves no data: the climb tells of it with the next file.
          call.monitor()->passOver(100);
          if (call.monitor()->abortCheck(log)) return fatal("Aborted by application callback");
        }
        directory.localPath = *localPath;
      }
      open.push_back(std::move(directory));
      if (!scp->send(ready, sp, log)) return false;
      continue;
    }

    const std::string relative = joinRelative(parent, info.filename);
    if (inventory) {
      (*inventory)[relative] = info;
      if (!scp->send(skip, sp, log)) return false;
      if (isRoot) break;
      continue;
    }

    const bool filteredOut = filter.skipFile(info.filename);
    if (log.isVerbose()) {
      log.logInfo(filteredOut ? "Skipping this file because of the must-match pattern..."
                              : "NOT skipping this file because of must-match pattern.");
    }
    // A server that announces a name twice does not get the second saved over the first.
    const bool again = !total && !filteredOut && saved.contains(*localPath);
    if (again) {
      log.logError("The server announced a file twice, so the second is passed over.");
      log.logData("remoteFile", relative);
      refused = true;
    }
    bool wanted = !filteredOut && !again;
    if (wanted) {
      const std::optional<platform::FileStatus> local = FileSys::getStatus(*localPath);
      wanted = shouldTransfer(test, local, info.lastModTime, info.fileSize, local ? local->modified : 0);
      // Where only being there counts, a link is there, even one that leads nowhere.
      if (wanted && !local && test == Test::Missing) wanted = !FileSys::isLinkToNothing(*localPath);
    }
    if (wanted && log.isVerbose()) log.logInfo("This file will be downloaded...");
    if (wanted && total) *total += static_cast<int64_t>(info.fileSize);
    if (!wanted || total) {
      if (log.isVerbose()) log.logInfo("Sending 1 skip-data byte..");
      if (!scp->send(skip, sp, log)) return false;
      if (isRoot) break;
      continue;
    }

    OutputFile output;
    if (!FileSys::createOutsideName(localRoot, *localPath, output, log))
      return fatal("Failed to open local file.");
    output.setProgressMode(true);
    if (!scp->send(ready, sp, log) || !scp->receiveFileData(info.fileSize, output, sp, log)) return false;
    setReceivedMetadata(output, info, log);
    if (!output.commit(log)) return fatal("Failed to write the local file.");
    saved.insert(*localPath);
    if (log.isVerbose()) log.logInfo("Successfully downloaded file.");
    addSyncedFile(relative);
    call.monitor()->progressInfo("scp-localfile-created", *localPath);
    if (!scp->send(ready, sp, log)) return false;
    if (isRoot) break;
  }
  if (log.isVerbose()) log.logInfo("Returning true from consumeRecursiveResponse");
  (void)scp->finish(true, sp, log);
  if (refused) return log.fail("Not every remote name could be saved.");
  return !sawWarning || log.fail("The server could not send everything.");
}

bool ClsScp::SyncTreeUpload(Text localRoot, Text remoteRoot, int mode, bool recurse, ProgressEvent* events) {
  MethodFrame call{*this, "SyncTreeUpload", events};
  // One climb over the whole call, which an empty walk also ends at the scale.
  call.monitor()->beginWalk(0);
  put_SyncedFiles(XString{});
  LogBase& log = call.log();
  std::string local{localRoot};
  std::ranges::replace(local, '\\', '/');
  std::string remote{remoteRoot};
  std::ranges::replace(remote, '\\', '/');
  log.logData("localDirRoot", local);
  log.logData("remoteDirRoot", remote);
  log.logDataLong("mode", mode);
  if (!FileSys::isDirectory(local)) return call.fail("Failed to open local root directory");
  if (!transport(log) || !scpCommandArgument(remote, log)) return call.fail();

  Inventory inventory;
  if (mode != 0) {
    const LogContextExitor context{log, "inventory"};
    if (!receiveTree(call, remote, local, 0, recurse, &inventory, nullptr)) {
      return call.fail("Initial remote traverse to identify existing files failed.");
    }
  }
  const Inventory* existing = mode != 0 ? &inventory : nullptr;
  if (call.monitor()->listensToPercentDone()) {
    int64_t total = 0;
    if (!sendTree(call, local, remote, mode, recurse, existing, &total)) {
      return call.fail("local traverse to compute total cost failed.");
    }
    call.monitor()->beginWalk(total);
  }
  return call.finish(sendTree(call, local, remote, mode, recurse, existing, nullptr));
}

// The source of "scp -d -rpt": -d makes the server refuse a root that is not a directory, which it would
// otherwise overwrite with each file in turn.
bool ClsScp::sendTree(MethodFrame& call, std::string_view localRoot, std::string_view remoteRoot, int mode,
                      bool recurse, const Inventory* inventory, int64_t* total) {
  LogBase& log = call.log();
  const LogContextExitor context{log, "doLocalTraverse"};
  const Ref<SshTransport> connection = transport(log);
  if (!connection) return false;
  SocketParams sp{call.monitor()};
  // Counting needs no server: each step below that talks to it does nothing then.
  const std::unique_ptr<ScpStream> scp = total ? nullptr : start(connection, "-d -rpt", remoteRoot, sp, log);
  if (!scp && !total) return false;
  const auto status = [&] { return !scp || scp->readStatus(sp, log); };
  const auto send = [&](std::string_view text) { return !scp || scp->send(text, sp, log); };

  const FileMatchingSpec filter = syncFilter();
  const Test test = uploadTest(mode);
  const std::optional<uint32_t> override = permissionOverride();

  struct Level {
    std::string relativePath;
    std::vector<platform::DirectoryEntry> entries;
    size_t next = 0;
    platform::FileStatus status;  // of the directory
  };
  std::vector<Level> levels(1);
  bool unsent = false;
  if (platform::listDirectory(localRoot, levels[0].entries))
    return log.fail("Failed to open local root directory");

  while (!levels.empty()) {
    if (call.monitor()->abortCheck(log)) return log.fail("Aborted by application callback");
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      // Each directory ends with E, the root too, whose D was never sent.
      if (!status() || !send("E\n")) return false;
      const std::string leaving = _qvFilePath::joinLocal(localRoot, level.relativePath);
      const bool isRoot = levels.size() == 1;
      levels.pop_back();
      if (!isRoot && scp) call.monitor()->progressInfo("scp-localdir-leaving", leaving);
      continue;
    }

    const platform::DirectoryEntry& entry = level.entries[level.next++];
    const std::string relative = joinRelative(level.relativePath, entry.name);
    const std::string fullPath = _qvFilePath::joinLocal(localRoot, relative);
    if (entry.kind == platform::FileKind::Directory) {
      if (!recurse || filter.skipDirectory(entry.name)) continue;
      if (!isScpSendableName(entry.name)) {
        log.logData("unsendableName", fullPath);
        unsent = true;
        continue;
      }
      Level inner{relative, {}, 0, {}};
      if (platform::fileStatus(fullPath, platform::Links::Follow, inner.status) ||
          platform::listDirectory(fullPath, inner.entries)) {
        log.logData("curLocalPath", fullPath);
        return log.fail("Failed to open directory");
      }
      if (total) {
        *total += 100;
      } else {
        call.monitor()->progressInfo("scp-localdir-entered", fullPath);
        if (!status() || !send(scpDirMessage(inner.status.permissions, entry.name))) return false;
        // A folder entered moves no data: the climb tells of it with the next file.
        call.monitor()->passOver(100);
        if (call.monitor()->abortCheck(log)) return log.fail("Aborted by application callback");
      }
      levels.push_back(std::move(inner));
      continue;
    }
    // A link to a directory is not followed, so the walk cannot come back into itself.
    if (entry.kind == platform::FileKind::Symlink && FileSys::isDirectory(fullPath)) continue;
    if (filter.skipFile(entry.name)) continue;

    // A pipe, socket or device has no content to send; downloads likewise take only files.
    const std::optional<platform::FileStatus> examined = FileSys::getStatus(fullPath);
    if (examined && examined->kind != platform::FileKind::Regular) {
      log.logData("passedOverSpecialFile", fullPath);
      continue;
    }
    // The mode decides first, so that a file that it leaves alone need not be readable.
    if (examined && inventory) {
      const auto remote = inventory->find(relative);
      std::optional<platform::FileStatus> target;
      int64_t remoteTime = 0;
      if (remote != inventory->end()) {
        target = platform::FileStatus{.size = remote->second.fileSize};
        remoteTime = remote->second.lastModTime;
      }
      if (!shouldTransfer(test, target, examined->modified, examined->size, remoteTime)) continue;
    }
    if (total) {
      if (examined) {
        *total += static_cast<int64_t>(examined->size);
      } else {
        log.logError("Failed to add file size to total.");
      }
      continue;
    }

    // A name that cannot travel in a C line counts as a file that cannot be opened. Either is passed over and
    // the walk goes on, but the upload fails in the end.
    _qvFileDataSource source;
    const bool opened = isScpSendableName(entry.name) && source.openDataSourceFile(fullPath, log);
    const std::optional<platform::FileStatus> local = opened ? source.getStatus() : std::nullopt;
    // The C line gives the length before the data: it is measured, as the system's size may be wrong.
    const std::optional<uint64_t> size = local ? source.measureSize(log) : std::nullopt;
    if (!local || !size) {
      log.logError("Unable to open local file..");
      log.logData("unsentLocalFile", fullPath);
      call.monitor()->progressInfo("scp-localfile-cannot-open", fullPath);
      unsent = true;
      continue;
    }

    const ScpFileInfo info{.permissions = override.value_or(local->permissions & 0777),
                           .lastModTime = local->modified,
                           .lastAccessTime = local->accessed,
                           .hasTimes = true,
                           .filename = entry.name,
                           .fileSize = *size};
    source.setProgressMode(true);
    const bool sent = scp->sendFile(info, source, sp, log) && source.keptItsSize(*size, log);
    if (!sent) {
      call.monitor()->progressInfo("scp-localfile-upload-failed", fullPath);
      return false;
    }
    addSyncedFile(relative);
    call.monitor()->progressInfo("scp-localfile-uploaded", fullPath);
  }
  if (!scp) return true;
  if (log.isVerbose()) log.logInfo("Waiting for the final response...");
  const bool finished = scp->readStatus(sp, log);
  if (const std::string errors = scp->takeStderr(); !errors.empty())
    log.logData("scp_errors", trimmed(errors));
  (void)scp->finish(true, sp, log);
  if (finished && unsent) return log.fail("Not every local file could be sent.");
  return finished;
}

}  // namespace quorvan
