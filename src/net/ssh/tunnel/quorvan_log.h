#pragma once

#include <mutex>
#include <vector>

#include "core/log_base.h"

namespace quorvan {

// A running log of plain lines with the local time, kept in memory, appended to a file, both or neither. A
// context shows only if something is logged in it. One thread may write while others read.
class QuorvanLog final : public LogBase {
public:
  bool getKeepInMemory() const { return m_keepInMemory; }
  void setKeepInMemory(bool keep) { m_keepInMemory = keep; }

  std::string getLogFilePath() const;
  void setLogFilePath(std::string_view path);

  std::string getLogText() const;
  void resetWithTitle(std::string_view title);

private:
  void record(Kind kind, std::string_view name, std::string_view text) override;
  void logLine(std::string_view text);
  void writeLine(size_t depth, std::string_view text);

  mutable std::mutex m_mutex;
  std::atomic<bool> m_keepInMemory = false;
  std::string m_path;
  std::string m_text;
  std::vector<std::string> m_contexts;
  size_t m_shownContexts = 0;
};

}  // namespace quorvan
