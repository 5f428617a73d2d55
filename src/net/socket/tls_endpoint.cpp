#include "net/socket/tls_endpoint.h"

#include <algorithm>

#include "core/log_base.h"
#include "net/socket/quorvan_socket.h"

namespace quorvan {

TlsEndpoint::TlsEndpoint(Ref<ByteStream> lower, DataBuffer readAhead)
    : m_lower{std::move(lower)}, m_pending{std::move(readAhead)}, m_hasPending{!m_pending.empty()} {}

bool TlsEndpoint::fill(size_t count, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  while (m_pending.size() < count) {
    if (!m_lower->receive(m_pending, blockSize, timeoutMs, sp, log)) return false;
    m_hasPending = true;
  }
  return true;
}

void TlsEndpoint::consume(size_t count) {
  m_pending.removeHead(count);
  if (m_pending.empty()) m_hasPending = false;
}

bool TlsEndpoint::readBytes(size_t count, DataBuffer& out, uint32_t timeoutMs, SocketParams& sp,
                            LogBase& log) {
  if (!fill(count, timeoutMs, sp, log)) return false;

  out.append(m_pending.view().first(count));
  consume(count);
  return true;
}

std::optional<std::string> TlsEndpoint::readUntilLf(size_t maxSize, uint32_t timeoutMs, SocketParams& sp,
                                                    LogBase& log) {
  for (size_t searched = 0; searched < maxSize;) {
    if (!fill(searched + 1, timeoutMs, sp, log)) return std::nullopt;

    const std::string_view text = m_pending.text().substr(0, maxSize);
    if (const size_t end = text.find('\n', searched); end != std::string_view::npos) {
      std::string line{text.substr(0, end + 1)};
      consume(line.size());
      return line;
    }
    searched = text.size();
  }
  return log.fail("The line is too long.");
}

Ref<ByteStream> TlsEndpoint::remainder() {
  return m_pending.empty() ? m_lower : Ref<ByteStream>{this};
}

bool TlsEndpoint::receive(DataBuffer& out, size_t wanted, uint32_t timeoutMs, SocketParams& sp,
                          LogBase& log) {
  if (m_pending.empty()) return m_lower->receive(out, wanted, timeoutMs, sp, log);

  return readBytes(std::clamp<size_t>(wanted, 1, m_pending.size()), out, timeoutMs, sp, log);
}

bool TlsEndpoint::send(ByteView bytes, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  return m_lower->send(bytes, timeoutMs, sp, log);
}

bool TlsEndpoint::waitReadable(uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  return m_hasPending || m_lower->waitReadable(timeoutMs, sp, log);
}

bool TlsEndpoint::hasBufferedData() const {
  return m_hasPending || m_lower->hasBufferedData();
}

bool TlsEndpoint::isConnected(LogBase& log) {
  return m_hasPending || m_lower->isConnected(log);
}

bool TlsEndpoint::close(const CloseOptions& options, SocketParams& sp, LogBase& log) {
  return m_lower->close(options, sp, log);
}

Ref<QuorvanSocket> TlsEndpoint::getUnderlyingSocket() {
  return m_lower->getUnderlyingSocket();
}

}  // namespace quorvan
