#include "runtime/log/error_log.h"

#include <cstring>

#include "platform/clock.h"
#include "runtime/version.h"

namespace quorvan {

_qvErrorLog::Values _qvErrorLog::preambleValues(Preamble preamble, bool verbose) {
  if (preamble == Preamble::VersionOnly) return {{"QuorvanVersion", libraryVersion()}};
  return {{"DllDate", buildDate()},
          {"QuorvanVersion", libraryVersion()},
          {"Architecture", "Little Endian; 64-bit"},
          {"Language", "Windows Node.js"},
          {"VerboseLogging", verbose ? "1" : "0"}};
}

void _qvErrorLog::reset() {
  m_text.clear();
  m_entries.clear();
  m_open.clear();
  m_rootChildCount = 0;
  m_unrecordedDepth = 0;
}

namespace {

// A method's name is mostly of 8 to 16 bytes: two words, which may overlap, compare it without a call.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() < sizeof(uint64_t) || a.size() > 2 * sizeof(uint64_t)) return a == b;
  const auto word = [](const char* at) {
    uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
  };
  const size_t last = a.size() - sizeof(uint64_t);
  return word(a.data()) == word(b.data()) && word(a.data() + last) == word(b.data() + last);
}

}  // namespace

bool _qvErrorLog::reuse(std::string_view name, Preamble preamble) {
  if (m_entries.size() != 3 || m_preamble != preamble || m_preambleVerbose || !m_open.empty() ||
      m_unrecordedDepth != 0 || m_rootChildCount != 1)
    return false;
  LogEntry2& context = m_entries[0];
  const LogEntry2& entered = m_entries[1];
  const LogEntry2& left = m_entries[2];
  if (context.kind != Kind::Enter || context.nameSize != m_text.size() || context.textSize != 0 ||
      context.elapsedMs != 0 || entered.kind != Kind::Preamble || entered.nameSize != 0 ||
      entered.textSize != 0 || left.kind != Kind::Leave)
    return false;

  // The call before may have been another of the same kind, such as the count of a row's cells.
  return (!name.empty() && sameName(m_text, name)) || rename(context, name);
}

bool _qvErrorLog::rename(LogEntry2& context, std::string_view name) {
  if (name.empty() || name.size() > UINT32_MAX) return false;
  m_text.assign(name);
  context.nameSize = static_cast<uint32_t>(name.size());
  return true;
}

void _qvErrorLog::reopenLast() {
  m_entries.pop_back();
  m_open.push_back({0, 1, 0});
}

void _qvErrorLog::swap(_qvErrorLog& other) noexcept {
  if (m_rootName != other.m_rootName) m_rootName.swap(other.m_rootName);
  m_text.swap(other.m_text);
  m_entries.swap(other.m_entries);
  m_open.swap(other.m_open);
  std::swap(m_rootChildCount, other.m_rootChildCount);
  std::swap(m_unrecordedDepth, other.m_unrecordedDepth);
  std::swap(m_preamble, other.m_preamble);
  std::swap(m_preambleVerbose, other.m_preambleVerbose);
}

void _qvErrorLog::enterContext(std::string_view name, bool timed) {
  if (add(Kind::Enter, name, {})) {
    m_open.push_back({m_entries.size() - 1, 0, timed ? platform::monotonicMs() : 0});
  } else {
    ++m_unrecordedDepth;
  }
}

void _qvErrorLog::leaveContext(bool measure) {
  if (m_unrecordedDepth > 0) {
    --m_unrecordedDepth;
    return;
  }
  if (m_open.empty()) return;

  const OpenContext closed = m_open.back();
  if (measure) m_entries[closed.entry].elapsedMs = static_cast<uint32_t>(elapsedMs());
  m_open.pop_back();

  // A context in which nothing was logged leaves no trace, unless it lies directly below the root.
  if (closed.childCount == 0 && !m_open.empty()) {
    m_text.resize(m_text.size() - m_entries.back().nameSize);
    m_entries.pop_back();
    --m_open.back().childCount;
  } else {
    m_entries.push_back({Kind::Leave});
  }
}

uint64_t _qvErrorLog::elapsedMs() const {
  if (m_unrecordedDepth > 0 || m_open.empty() || m_open.back().startMs == 0) return 0;
  return platform::monotonicMs() - m_open.back().startMs;
}

void _qvErrorLog::logPreamble(Preamble preamble, bool verbose) {
  m_preamble = preamble;
  m_preambleVerbose = verbose;
  add(Kind::Preamble, {}, {});
}

bool _qvErrorLog::add(Kind kind, std::string_view name, std::string_view text) {
  uint32_t& childCount = m_open.empty() ? m_rootChildCount : m_open.back().childCount;
  // An error inside a context entered in a full one goes into the full one, so that the reason for a failure
  // late in a long call is still there.
  if (m_unrecordedDepth > 0 && kind != Kind::Error) return false;
  if (childCount >= maxChildren && (kind != Kind::Error || childCount >= maxChildren + maxLateErrors))
    return false;

  // Most entries have only a name or only a text, and a preamble neither.
  name = name.substr(0, UINT32_MAX);
  text = text.substr(0, UINT32_MAX);
  if (!name.empty()) m_text.append(name);
  if (!text.empty()) m_text.append(text);
  m_entries.push_back({kind, static_cast<uint32_t>(name.size()), static_cast<uint32_t>(text.size())});
  ++childCount;
  return true;
}

}  // namespace quorvan
