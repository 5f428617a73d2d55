#pragma once

#include <deque>
#include <memory>

#include "core/atomic_value.h"
#include "net/http/http_connection.h"

namespace quorvan {

// The idle connections of an HTTP object, and its recent TLS sessions. A connection is out of the pool while
// it is used, so a callback cannot close it under the request. The owner's lock guards the pool.
class HttpConnPool {
public:
  // The connection that was kept under the key, if it is still good, or else one that is not yet open.
  std::unique_ptr<HttpConnection> findAddHttpConn(const std::string& key, LogBase& log);

  // Keeps an open one.
  void giveBack(std::string key, std::unique_ptr<HttpConnection> connection);

  void removeAllHttpConnections(bool quickDisconnect);

  TlsSessionInfo findTlsSession(const HostPort& server) const;
  void saveTlsSession(TlsSessionInfo session);
  void clearRecentTlsSessions() { m_sessions.clear(); }

  AtomicValue<int> maxConnections = 10;  // 0 sets no limit

private:
  struct Idle {
    std::string key;
    std::unique_ptr<HttpConnection> connection;
    uint64_t sinceMs;
  };

  std::deque<Idle> m_idle;  // the least recently used first
  std::deque<TlsSessionInfo> m_sessions;
};

}  // namespace quorvan
