// What the tree walks and the pattern members of ClsFtp2 share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "transfer/ftp/ftp_call.h"

namespace quorvan {
namespace ftp_trees {

// Trees deeper than this are not walked: a server that lists a directory inside itself would go on forever.
inline constexpr int maxTreeDepth = 64;

// A name from a listing that will be joined to a local path or sent back to the server: one plain element.
bool isPlainName(std::string_view name, LogBase& log);

// A name that a command carries: CR, LF or NUL would end the command or begin another. The tree walks pass
// such a name over, saying so, and go on.
bool isSendableName(std::string_view name, LogBase& log, std::string_view path = {});

// A local file that this call has already written is not written again: a name listed twice, or two remote
// names that come to one local name, would save one file over the other.
bool savedBefore(const std::unordered_set<std::string>& saved, const std::string& localPath,
                 std::string_view name, LogBase& log);

std::string withSlash(std::string_view path);

// What the rules admit of one local directory, in byte order. A link to a directory is left out, as it could
// lead back into a directory that the walk is already in; a pipe, socket or device has no content to send, so
// it is passed over, as the download walk passes over what a listing does not call a file.
struct LocalListing {
  std::vector<std::string> files;
  std::vector<std::string> directories;
};

std::optional<LocalListing> listLocalDirectory(const std::string& directory, const FileMatchingSpec& rules,
                                               LogBase& log, std::string_view filePattern = {});

}  // namespace ftp_trees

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
    if (engine.isConnected(m_log) && engine.changeBackTo(m_start, FtpCall{m_ftp, sp, m_log, true}))
      return true;
    m_log.logError(engine.isConnected(m_log)
                       ? "Failed to return to the remote directory where the walk began."
                       : "The control connection is gone, so the walk could not return to the remote "
                         "directory where it began.");
    m_log.logData("startDir", m_start);
    if (engine.isConnected(m_log)) engine.leftAwayFrom(m_start, m_log);
    return false;
  }

private:
  ClsFtp2& m_ftp;
  LogBase& m_log;
  std::string m_start;
  bool m_away = false;
};

}  // namespace quorvan
