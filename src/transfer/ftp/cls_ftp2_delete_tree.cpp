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
  // MLSD, and a "LIST -a" that the server took, give every name; any other listing may have hidden some.
  const bool allListed = m_engine.hiddenNamesShown || (m_allowMlsd && m_engine.hasMlsd);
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
  // A folder below is known to be empty once RMD removed it; the walk's own folder stays, so where its
  // listing may have hidden names, the server's own match of them (NLST ".*") says whether any is left.
  if (depth == 0 && !allListed && !namesLeftOut(call, ".*")) return false;
  // proftpd leaves a link to "." out of its LIST, with "-a" too, where its NLST names it: without MLSD the
  // walk's own folder is known to be empty only where NLST names nothing in it either.
  if (depth == 0 && !(m_allowMlsd && m_engine.hasMlsd) && !namesLeftOut(call, "")) return false;
  return true;
}

bool ClsFtp2::namesLeftOut(Call& call, std::string_view pattern) {
  LogBase& log = call.log();
  const bool savedNlst = m_engine.preferNlst;
  m_engine.preferNlst = true;
  bool noMlsd = false;
  std::string text;
  const bool ok = m_engine.fetchListing(pattern, noMlsd, false, text, call.engine(true));
  m_engine.preferNlst = savedNlst;
  m_engine.dirCacheFresh = false;
  if (!ok)
    return log.fail(pattern.empty() ? "Failed to list the names left"
                                    : "Failed to list the names that begin with a dot");
  bool left = false;
  for (const FtpEntry& entry : m_engine.listing.entries()) {
    const std::string_view name = std::string_view{entry.name}.substr(entry.name.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") continue;
    log.logData("left", entry.name);
    left = true;
  }
  if (left) return log.fail("The directory still holds names that its listing hid from the walk");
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
