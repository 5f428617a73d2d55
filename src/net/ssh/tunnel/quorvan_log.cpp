#include "net/ssh/tunnel/quorvan_log.h"

#include "core/ascii.h"
#include "files/time/date_parser.h"
#include "platform/log_file.h"

namespace quorvan {

std::string QuorvanLog::getLogFilePath() const {
  const std::lock_guard lock{m_mutex};
  return m_path;
}

void QuorvanLog::setLogFilePath(std::string_view path) {
  const std::lock_guard lock{m_mutex};
  m_path = path;
}

std::string QuorvanLog::getLogText() const {
  const std::lock_guard lock{m_mutex};
  return m_text;
}

void QuorvanLog::resetWithTitle(std::string_view title) {
  const std::lock_guard lock{m_mutex};
  m_text.clear();
  m_shownContexts = 0;
  if (!trimmed(title).empty()) writeLine(0, trimmed(title));
}

void QuorvanLog::record(Kind kind, std::string_view name, std::string_view text) {
  const std::lock_guard lock{m_mutex};
  if (kind == Kind::Enter) {
    m_contexts.emplace_back(name);
  } else if (kind == Kind::Leave) {
    if (!m_contexts.empty()) m_contexts.pop_back();
    m_shownContexts = std::min(m_shownContexts, m_contexts.size());
  } else {
    logLine(kind == Kind::Data ? std::string{name} + ": " + std::string{text} : text);
  }
}

void QuorvanLog::logLine(std::string_view text) {
  for (; m_shownContexts < m_contexts.size(); ++m_shownContexts) {
    writeLine(m_shownContexts, m_contexts[m_shownContexts] + ": ");
  }
  writeLine(m_shownContexts, text);
}

void QuorvanLog::writeLine(size_t depth, std::string_view text) {
  if (!m_keepInMemory && m_path.empty()) return;

  const QuorvanSysTime now = QuorvanSysTime::getCurrentGmt().toLocalSysTime();
  std::string line = _qvDateParser::generateFromPattern("YYYY-MM-DDThh:mm:ssTZD ", now);
  line.append(4 * depth, ' ').append(text);

  if (m_keepInMemory) m_text += line + "\r\n";
  if (!m_path.empty()) platform::appendToLogFile(m_path, std::string{trimmed(line)} + '\n');
}

}  // namespace quorvan
