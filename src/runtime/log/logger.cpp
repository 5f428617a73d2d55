#include "runtime/log/logger.h"

#include <algorithm>

#include "core/utf8.h"
#include "platform/log_file.h"

namespace quorvan {

void _qvLogger::clearLog() {
  std::lock_guard lock{m_mutex};
  m_unopened = false;
  m_entries.reset();
}

void _qvLogger::setRootName(std::string_view name) {
  std::lock_guard lock{m_mutex};
  m_entries.setRootName(name);
}

void _qvLogger::enterMethod(std::string_view method, _qvErrorLog::Preamble preamble) {
  std::lock_guard lock{m_mutex};
  // A call made again and again, such as one for each cell of a table, finds the log of the one before.
  reopenIfUnopened();
  if (m_debugPath.empty() && !isVerbose() && m_entries.reuse(method, preamble)) {
    m_unopened.store(true, std::memory_order_relaxed);
    return;
  }
  m_entries.reset();
  enter(method);
  m_entries.logPreamble(preamble, isVerbose());

  if (m_debugPath.empty()) return;
  for (const auto& [tag, value] : _qvErrorLog::preambleValues(preamble, isVerbose()))
    debugLogLine(tag, ": ", value);
}

// Only the thread whose call took over the log sets the flag, and clears it here without the lock: the
// entries are not touched. An entry, from whichever thread, clears it under the lock.
void _qvLogger::leaveMethod() {
  if (!m_unopened.load(std::memory_order_relaxed)) return leaveContext();
  m_unopened.store(false, std::memory_order_relaxed);
}

void _qvLogger::takeErrorLog(_qvLogger& other) {
  std::scoped_lock lock{m_mutex, other.m_mutex};
  reopenIfUnopened();
  other.reopenIfUnopened();
  m_entries.swap(other.m_entries);  // Both keep their memory for the next call.
  other.m_entries.reset();
}

std::string _qvLogger::getErrorText() const {
  std::lock_guard lock{m_mutex};
  return m_entries.renderText();
}

std::string _qvLogger::getErrorXml() const {
  std::lock_guard lock{m_mutex};
  return m_entries.renderXml();
}

std::string _qvLogger::getErrorHtml() const {
  std::lock_guard lock{m_mutex};
  return m_entries.renderHtml();
}

std::string _qvLogger::getDebugLogFilePath() const {
  std::lock_guard lock{m_mutex};
  return m_debugPath;
}

void _qvLogger::setDebugLogFilePath(std::string_view path) {
  std::lock_guard lock{m_mutex};
  m_debugPath = path;
}

void _qvLogger::record(Kind kind, std::string_view name, std::string_view text) {
  // A log quotes names and answers from outside, which need not be text: their other bytes are shown by
  // number, so that the log itself always reaches JavaScript whole.
  std::string shownName;
  std::string shownText;
  if (!isUtf8Text(name)) name = shownName = utf8TextShown(name);
  if (!isUtf8Text(text)) text = shownText = utf8TextShown(text);
  std::lock_guard lock{m_mutex};
  reopenIfUnopened();
  switch (kind) {
    case Kind::Enter: return enter(name);
    case Kind::Leave: return leave();
    case Kind::Data: return addData(name, text);
    case Kind::Raw: return m_entries.logRaw(text);
    case Kind::Error: m_entries.logError(text); break;
    case Kind::Info: m_entries.logInfo(text); break;
  }
  debugLogLine(text);
}

void _qvLogger::enter(std::string_view name) {
  debugLogLine(name, ":");
  m_entries.enterContext(name, isVerbose());
}

void _qvLogger::leave() {
  if (!m_debugPath.empty()) {
    const uint64_t elapsed = isVerbose() ? m_entries.elapsedMs() : 0;
    debugLogLine("(leaveContext", elapsed == 0 ? "" : ' ' + std::to_string(elapsed) + "ms", ")");
  }
  m_entries.leaveContext(isVerbose());
}

void _qvLogger::addData(std::string_view tag, std::string_view value) {
  constexpr std::string_view whiteSpace = " \t\r\n";
  const size_t first = tag.find_first_not_of(whiteSpace);
  if (first == tag.npos) return;

  std::string word{tag.substr(first, tag.find_last_not_of(whiteSpace) + 1 - first)};
  std::replace(word.begin(), word.end(), ' ', '_');
  m_entries.logData(word, value);
  debugLogLine(word, ": ", value);
}

void _qvLogger::writeDebugLine(std::string_view first, std::string_view second, std::string_view third) {
  std::string line(4 * m_entries.depth(), ' ');
  line.append(first).append(second).append(third).append("\r\n");
  platform::appendToLogFile(m_debugPath, line);
}

}  // namespace quorvan
