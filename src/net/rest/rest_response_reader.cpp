#include "net/rest/rest_response_reader.h"

#include "net/connection/socket2.h"

namespace quorvan {
namespace {

constexpr size_t pieceSize = 256 * 1024;
constexpr uint32_t silenceSliceMs = 300;

}  // namespace

void RestResponseReader::attach(Ref<Socket2> connection) {
  if (connection == m_connection) return;
  m_connection = std::move(connection);
  m_received.clear();
}

void RestResponseReader::close() {
  if (m_connection) m_connection->sockCloseNoLogging();
  m_connection = nullptr;
  m_received.clear();
}

bool RestResponseReader::receiveMore(SocketParams& sp, LogBase& log) {
  if (!m_connection || sp.abortCheck(log)) return false;
  const size_t before = m_received.size();
  bool received = false;
  if (!waitsThroughSilence) {
    received = m_connection->receiveBytes(m_received, pieceSize, timeoutMs, sp, log);
  } else {
    sp.logTimeouts = false;
    while (!(received = m_connection->receiveBytes(m_received, pieceSize, silenceSliceMs, sp, log))) {
      if (!sp.hasOnlyTimeout() || sp.abortCheck(log)) break;
    }
    sp.logTimeouts = true;
  }
  bytesReceived += m_received.size() - before;
  return received;
}

}  // namespace quorvan
