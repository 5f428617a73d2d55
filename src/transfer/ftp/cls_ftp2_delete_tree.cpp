// DeleteTree: the walk that removes the current remote directory's whole tree.
#include "transfer/ftp/ftp_trees_internal.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace quorvan {

using ftp_trees::isPlainName;
using ftp_trees::maxTreeDepth;

bool ClsFtp2::deleteDir(Call& call, WalkHome& home, const std::string& prefix, int depth,
                        std::unordered_set<std::string>* listedOut) {
  LogBase& log = call.log();
  if (depth > maxTreeDepth) return log.fail("The remote tree is deeper than 64 directories.");
  ProgressEvent* events = call.monitor()->getProgressEvent();
  m_engine.dirCacheFresh = false;
  // Every name, the hidden ones too: a tree left with files in it is no deleted tree.
  m_engine.listHidden = true;
  if (!m_engine.checkDirCache(m_allowMlsd, call.engine(true)))
    return log.fail("Failed to get directory contents");
  // MLSD, and a "LIST -a" that the server took, give every name; any other listing may have hidden some.
  const bool byMlsd = m_allowMlsd && m_engine.hasMlsd;
  bool allListed = m_engine.hiddenNamesShown || byMlsd;
  std::unordered_set<std::string> listed;
  // A link is removed by DELE, whatever it leads to: it is never entered.
  const auto deleteFiles = [&](const std::vector<FtpEntry>& files) -> bool {
    for (const FtpEntry& entry : files) {
      if (entry.isDirectory && !entry.isSymbolicLink) continue;
      if (!isPlainName(entry.name, log)) continue;
      if (call.sp.abortCheck(log)) return false;
      if (events && events->VerifyDeleteFile(prefix + entry.name)) continue;
      bool deleted = m_engine.pathCommand("DELE", listedNameArgument(entry.name), call.engine(true));
      // A link's name may hold " -> ": where the server has no file by the first reading of its line, the
      // longer ones are tried.
      if (!deleted && entry.isSymbolicLink && m_engine.control() && m_engine.lastStatus == 550)
        for (const std::string& reading : longerLinkNames(entry)) {
          if (!isPlainName(reading, log) || call.sp.abortCheck(log)) break;
          deleted = m_engine.pathCommand("DELE", listedNameArgument(reading), call.engine(true));
          if (deleted) {
            listed.insert(reading);
            break;
          }
          if (!m_engine.control() || m_engine.lastStatus != 550) break;
        }
      if (!deleted) {
        log.logData("filename", prefix + entry.name);
        return log.fail("Failed to delete file");
      }
    }
    return true;
  };
  std::vector<FtpEntry> entries = m_engine.listing.entries();
  for (const FtpEntry& entry : entries) listed.insert(entry.name);
  // MLSD may type a link by what it leads to ("type=dir" for a link to "..") and may leave one out
  // (proftpd lists none that leads nowhere or out of its root, and its NLST none either): each folder is
  // listed again by LIST, which shows each link as a link. A name that LIST shows in Unix form is removed as
  // LIST shows it, and one that LIST alone shows is added. A folder that MLSD names and LIST shows in no Unix
  // form cannot be told from a link: the walk fails before it deletes anything here.
  if (byMlsd) {
    m_engine.dirCacheFresh = false;
    m_engine.listHidden = true;
    bool noMlsd = false;
    if (!m_engine.checkDirCache(noMlsd, call.engine(true)))
      return log.fail("Failed to get directory contents");
    allListed = m_engine.hiddenNamesShown;
    const ListShownFolders shown = namesListShows(m_engine.listing);
    std::unordered_map<std::string, const FtpEntry*> byList;
    for (const FtpEntry& entry : m_engine.listing.entries())
      if (entry.permType == "unix") byList.emplace(entry.name, &entry);
    bool unknown = false;
    for (FtpEntry& entry : entries) {
      if (entry.isDirectory && !entry.isSymbolicLink && entry.name != "." && entry.name != "..") {
        const std::optional<bool> enter = entersMlsdFolder(shown, entry.name, prefix + entry.name, log);
        unknown = unknown || !enter;
        // A link that LIST names otherwise (a name that holds " -> ") goes by DELE under MLSD's name.
        if (enter == false) {
          entry.isDirectory = false;
          entry.isFile = true;
          entry.isSymbolicLink = true;
        }
      }
      const auto it = byList.find(entry.name);
      if (it == byList.end()) continue;
      entry = *it->second;
      byList.erase(it);
    }
    if (unknown) return false;
    for (const FtpEntry& entry : m_engine.listing.entries()) {
      if (!byList.contains(entry.name)) continue;
      byList.erase(entry.name);
      // A link's line read otherwise than MLSD names it is the name that MLSD gave.
      if (entry.isSymbolicLink && !entry.linkTarget.empty()) {
        const std::string line = entry.name + " -> " + entry.linkTarget;
        bool named = listed.contains(line);
        for (size_t arrow = entry.name.size();
             !named && (arrow = line.find(" -> ", arrow + 1)) != std::string::npos;)
          named = listed.contains(line.substr(0, arrow));
        if (named) continue;
      }
      entries.push_back(entry);
      listed.insert(entry.name);
    }
    m_engine.dirCacheFresh = false;
  }
  if (!deleteFiles(entries)) return false;
  std::optional<std::string> here;  // the way back after each subdirectory, as in the download walk
  for (const FtpEntry& entry : entries) {
    if (!entry.isDirectory || entry.isSymbolicLink || entry.name == "." || entry.name == ".." ||
        !isPlainName(entry.name, log))
      continue;
    if (events && events->VerifyDeleteDir(prefix + entry.name)) continue;
    if (!here && !(here = m_engine.pwd(call.engine(true))))
      return log.fail("Failed to get current remote directory");
    if (depth == 0) home.leaving(*here);
    const auto enter = [&]() -> bool {
      if (m_engine.pathCommand("CWD", listedNameArgument(entry.name), call.engine(true))) return true;
      log.logData("dir", entry.name);
      return log.fail("Failed to set remote directory");
    };
    const auto back = [&]() -> bool {
      return m_engine.changeBackTo(*here, call.engine(true)) ||
             log.fail("Failed to move back up remote directory");
    };
    std::unordered_set<std::string> listedBelow;
    if (!enter() || !deleteDir(call, home, prefix + entry.name + "/", depth + 1, &listedBelow) || !back())
      return false;
    // A folder that the server will not remove still holds something that no listing showed (proftpd's LIST
    // leaves out a link to "." or "..", its MLSD one that leads nowhere): what NLST names there and the
    // listings did not goes by DELE, and the folder is removed again. One that still stays holds a name
    // that no listing gives: the tree is not deleted.
    bool removed = m_engine.pathCommand("RMD", listedNameArgument(entry.name), call.engine(true));
    if (!removed) {
      log.logInfo("The folder was not removed: the names that NLST gives there are looked at.");
      if (!enter() || !unlistedNamesDeleted(call, listedBelow) || !back()) return false;
      removed = m_engine.pathCommand("RMD", listedNameArgument(entry.name), call.engine(true));
    }
    if (depth == 0) home.returned();
    if (!removed) {
      log.logData("dir", prefix + entry.name);
      return log.fail("Failed to remove directory");
    }
  }
  if (listedOut) {
    *listedOut = std::move(listed);
    return true;
  }
  // The walk's own folder stays: what NLST names there and the listings did not goes by DELE, and where its
  // listing may have hidden names, the server's own match of them (NLST ".*") says whether any is left.
  if (!unlistedNamesDeleted(call, listed)) return false;
  if (!allListed && !namesLeftOut(call, ".*")) return false;
  return true;
}

bool ClsFtp2::unlistedNamesDeleted(Call& call, const std::unordered_set<std::string>& listed) {
  LogBase& log = call.log();
  const bool savedNlst = m_engine.preferNlst;
  m_engine.preferNlst = true;
  bool noMlsd = false;
  std::string text;
  const bool ok = m_engine.fetchListing("", noMlsd, false, text, call.engine(true));
  m_engine.preferNlst = savedNlst;
  m_engine.dirCacheFresh = false;
  if (!ok) return log.fail("Failed to list the names left in the directory");
  const std::vector<FtpEntry> names = m_engine.listing.entries();
  for (const FtpEntry& entry : names) {
    const std::string name = entry.name.substr(entry.name.rfind('/') + 1);
    if (name.empty() || name == "." || name == ".." || listed.contains(name)) continue;
    if (!isPlainName(name, log) || call.sp.abortCheck(log) ||
        !m_engine.pathCommand("DELE", listedNameArgument(name), call.engine(true))) {
      log.logData("left", "/" + name);
      return log.fail("The directory still holds names that its listing hid from the walk");
    }
  }
  return true;
}

bool ClsFtp2::namesLeftOut(Call& call, std::string_view pattern,
                           const std::unordered_set<std::string>* listed, bool withoutNlst) {
  LogBase& log = call.log();
  const bool savedNlst = m_engine.preferNlst;
  m_engine.preferNlst = true;
  bool noMlsd = false;
  std::string text;
  m_engine.lastTransferStatus = 0;
  m_engine.lastTransferOpened = false;
  const bool ok = m_engine.fetchListing(pattern, noMlsd, false, text, call.engine(true));
  m_engine.preferNlst = savedNlst;
  m_engine.dirCacheFresh = false;
  const auto cannotTell = [&] {
    return log.fail(pattern.empty() ? "Failed to list the names left"
                                    : "NLST of the names that begin with a dot failed, so whether the "
                                      "listing left out any of them cannot be told.");
  };
  FtpListing partial;
  const FtpListing& named = ok ? m_engine.listing : partial;
  if (!ok) {
    // 500 and 502 to NLST itself, the last reply read and with no 1xx before it, say that the server has no
    // such command (RFC 959 section 4.2.1), so no later call could make the check either. After a 1xx they
    // end a transfer that failed, and the names that it sent before are still read.
    const int status = m_engine.lastTransferStatus;
    if (withoutNlst && !m_engine.lastTransferOpened && (status == 500 || status == 502) &&
        m_engine.lastStatus == status) {
      log.logInfo(
          "The server does not implement NLST, so whether the listing left out names that begin with a dot "
          "cannot be told: the walk goes on with the names that the listing shows.");
      return true;
    }
    // Only whole lines are names: the last one may have been cut.
    const std::string sent = std::exchange(m_engine.unfinishedListing, {});
    const size_t lineEnd = sent.rfind('\n');
    if (!m_engine.lastTransferOpened || lineEnd == std::string::npos) return cannotTell();
    parseNlstListing(std::string_view{sent}.substr(0, lineEnd + 1), partial, log);
  }
  bool left = false;
  for (const FtpEntry& entry : named.entries()) {
    const std::string_view name = std::string_view{entry.name}.substr(entry.name.rfind('/') + 1);
    if (name.empty() || name == "." || name == ".." || (listed && listed->contains(std::string{name})))
      continue;
    log.logData("left", entry.name);
    left = true;
  }
  if (left) return log.fail("The directory still holds names that its listing hid from the walk");
  return ok || cannotTell();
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
