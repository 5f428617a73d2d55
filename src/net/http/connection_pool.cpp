#include "net/http/connection_pool.h"

#include <algorithm>

#include "core/ascii.h"
#include "platform/clock.h"

namespace quorvan {
namespace {

constexpr uint64_t maxIdleMs = 90'000;
constexpr uint64_t maxIdleMsAtAws = 20'000;
constexpr size_t maxSessions = 16;

}  // namespace

std::unique_ptr<HttpConnection> HttpConnPool::findAddHttpConn(const std::string& key, LogBase& log) {
  const auto found = std::ranges::find(m_idle, key, &Idle::key);
  if (found == m_idle.end()) return std::make_unique<HttpConnection>();

  Idle idle = std::move(*found);
  m_idle.erase(found);

  const uint64_t limitMs = containsSubstring(key, "amazonaws") ? maxIdleMsAtAws : maxIdleMs;
  if (platform::monotonicMs() - idle.sinceMs > limitMs || !idle.connection->isReusable(log))
    idle.connection->close();
  return std::move(idle.connection);
}

void HttpConnPool::giveBack(std::string key, std::unique_ptr<HttpConnection> connection) {
  if (!connection->isOpen()) return;

  m_idle.push_back({std::move(key), std::move(connection), platform::monotonicMs()});
  while (maxConnections > 0 && std::ssize(m_idle) > maxConnections) {
    m_idle.front().connection->close();
    m_idle.pop_front();
  }
}

void HttpConnPool::removeAllHttpConnections(bool quickDisconnect) {
  for (const Idle& idle : m_idle) {
    if (!quickDisconnect) idle.connection->close();
  }
  m_idle.clear();
}

TlsSessionInfo HttpConnPool::findTlsSession(const HostPort& server) const {
  for (const TlsSessionInfo& session : m_sessions) {
    if (session.host == server.host && session.port == server.port) return session;
  }
  return {};
}

void HttpConnPool::saveTlsSession(TlsSessionInfo session) {
  if (!session.isResumable()) return;

  m_sessions.push_front(std::move(session));
  if (m_sessions.size() > maxSessions) m_sessions.pop_back();
}

}  // namespace quorvan
