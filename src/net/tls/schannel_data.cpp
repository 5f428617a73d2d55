// Application data.
#include <algorithm>

#include "core/byte_reader.h"
#include "net/tls/schannel.h"

namespace quorvan {

using namespace tls;

namespace {

// What is protected and sent in one go: few system calls, and still within the cache.
constexpr size_t sendBatchSize = 8 * maxPlaintextSize;

}  // namespace

bool SChannelQuorvan::send(ByteView bytes, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  const Call call{timeoutMs, sp, log};
  for (ByteReader in{bytes}; !in.atEnd();) {
    const PatientLock writing{m_records.writeLock(), call};
    const ByteView batch = in.bytes(std::min(in.remaining(), sendBatchSize));
    if (!writing || !sendDueKeyUpdate(log) || !m_records.queue(ContentType::ApplicationData, batch, log) ||
        !m_records.flush(call)) {
      return false;
    }
  }
  return true;
}

bool SChannelQuorvan::receive(DataBuffer& out, size_t, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  const Call call{timeoutMs, sp, log};
  const PatientLock reading{m_readLock, call};
  if (!reading) return false;
  if (!receiveApplicationData(out, call)) {
    if (sp.tlsCloseNotifyReceived && std::exchange(m_endReported, true))
      log.logError("Already received close-notify.");
    if (sp.otherError) log.logError("Failed to receive more TLS application data.");
    return false;
  }

  out.append(m_pending);
  m_pending.clear();
  receiveBufferedRecords(out, log);
  notePending();
  return true;
}

// Until there is data in `out` or, after a renegotiation, in `m_pending`.
bool SChannelQuorvan::receiveApplicationData(DataBuffer& out, const Call& call) {
  const size_t start = out.size();
  bool healthy = true;

  while (healthy && out.size() == start && m_pending.empty()) {
    if (m_incoming.closeNotifyReceived()) {
      if (call.log.isVerbose()) call.log.logInfo("Received close-notify.");
      call.sp.tlsCloseNotifyReceived = true;
      call.sp.connectionClosed = true;
      healthy = false;
    } else if (m_incoming.hasMessage() && !m_records.isBroken()) {
      healthy = processLateMessage(call);
    } else {
      healthy = m_incoming.readRecord(out, call);
    }
  }

  notePending();
  return healthy;
}

// A fault among these is reported by the next receive: the data before it is good.
void SChannelQuorvan::receiveBufferedRecords(DataBuffer& out, LogBase& log) {
  SocketParams ownFlags;
  while (m_records.hasWholeRecord() && !m_records.isBroken() && !m_incoming.hasMessage() &&
         !m_incoming.closeNotifyReceived()) {
    if (!m_incoming.readRecord(out, {pollOnly, ownFlags, log})) return;
  }
}

// Reads ahead, since bytes on the wire may be a session ticket or half a record.
bool SChannelQuorvan::waitReadable(uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  const Call call{timeoutMs, sp, log};
  const PatientLock reading{m_readLock, call};
  if (!reading) return false;
  if (receiveApplicationData(m_pending, call)) return true;

  // The end of the data is for a receive to report.
  if (!sp.connectionClosed || sp.otherError) return false;
  sp.connectionClosed = false;
  return true;
}

bool SChannelQuorvan::hasBufferedData() const {
  return m_hasPending || m_incoming.closeNotifyReceived() || m_records.endpoint().hasBufferedData();
}

bool SChannelQuorvan::isConnected(LogBase& log) {
  SocketParams ownFlags;
  LogNull quiet;
  const Call poll{pollOnly, ownFlags, quiet};

  // An idle connection that the peer has closed still has the alert to be read, perhaps behind session
  // tickets.
  if (const PatientLock reading{m_readLock, poll}) {
    while (m_pending.empty() && !m_incoming.closeNotifyReceived()) {
      if (m_incoming.hasMessage() && m_outcome.version != Version::Tls13) break;
      if (!(m_incoming.hasMessage() ? processLateMessage(poll) : m_incoming.readRecord(m_pending, poll)))
        break;
    }
    notePending();
    if (!m_pending.empty()) return true;
  }
  return !m_records.isBroken() && !m_incoming.closeNotifyReceived() && m_records.endpoint().isConnected(log);
}

}  // namespace quorvan
