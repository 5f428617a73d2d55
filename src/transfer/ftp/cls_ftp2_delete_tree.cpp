// DeleteTree: the walk that removes the current remote directory's whole tree.
#include "transfer/ftp/ftp_trees_internal.h"

namespace quorvan {

using ftp_trees::isPlainName;
using ftp_trees::maxTreeDepth;

bool ClsFtp2::deleteDir(Call& call, WalkHome& home, const std::string& prefix, int depth) {
  LogBase& log = call.log();
  if (depth > maxTreeDepth) return log.fail("The remote tree is deeper than 64 directories.");
  ProgressEvent* events = call.monitor()->getProgressEvent();
  m_engine.dirCacheFresh = false;
  // Every name, the hidden ones too: a tree left with files in it is no deleted tree.
  m_engine.listHidden = true;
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
    if (!m_engine.changeBackTo(*here, call.engine(true)))
      return log.fail("Failed to move back up remote directory");
    if (depth == 0) home.returned();
    // A folder that the server will not remove still holds something (a name its listing hid): the tree is
    // not deleted.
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

}  // namespace quorvan
