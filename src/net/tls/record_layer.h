#pragma once

#include <atomic>

#include "core/failure.h"
#include "net/socket/tls_endpoint.h"
#include "net/tls/security_params.h"

namespace quorvan::tls {

// What every step of one call needs.
struct Call {
  uint32_t timeoutMs;
  SocketParams& sp;
  LogBase& log;

  // The first cause stays.
  void setReason(Reason reason) const;
};

// Holds a lock that a thread may keep while it waits for the peer, so waiting for it obeys the time-out and
// can be aborted.
class PatientLock {
public:
  PatientLock(const QuorvanCritSec& lock, const Call& call);
  ~PatientLock();

  PatientLock(const PatientLock&) = delete;
  PatientLock& operator=(const PatientLock&) = delete;

  explicit operator bool() const { return m_held != nullptr; }

private:
  const QuorvanCritSec* m_held = nullptr;
};

// Records over a byte stream. The reading side belongs to one thread at a time, and the writing side to the
// holder of `writeLock`. Any failure but a time-out or an abort of a read ends the connection.
class RecordLayer {
public:
  explicit RecordLayer(Ref<ByteStream> lower);

  TlsEndpoint& endpoint() const { return *m_endpoint; }
  const QuorvanCritSec& writeLock() const { return m_writeLock; }

  Version version() const { return m_version; }
  void setVersion(Version version) { m_version = version; }

  // Appends the payload of the next record. An interrupted read loses nothing.
  std::optional<ContentType> readRecord(DataBuffer& out, const Call& call);
  bool hasWholeRecord() const;
  bool isReadProtected() const { return m_readParams != nullptr; }
  void installIncomingSecurityParams(std::unique_ptr<TlsSecurityParams> params);

  // Protects the data in as many records as it takes. They go out together at the next flush.
  [[nodiscard]] bool queue(ContentType type, ByteView data, LogBase& log);
  [[nodiscard]] bool flush(const Call& call);
  void installOutgoingSecurityParams(std::unique_ptr<TlsSecurityParams> params);

  // The peer's record_size_limit (RFC 8449).
  void limitRecordSize(size_t limit);

  // These take the write lock themselves.
  [[nodiscard]] bool sendAlert(AlertLevel level, Alert description, const Call& call);
  Failure sendFatalAlert(Alert description, const Call& call);
  Failure refuse(Alert description, std::string_view why, const Call& call);

  // Ends the connection without a word.
  void abandon();
  bool isBroken() const { return m_broken; }

private:
  std::optional<size_t> checkHeader(ByteView header, const Call& call);
  bool fill(size_t count, const Call& call);
  std::optional<ContentType> unprotect(RecordHeader header, ByteView fragment, DataBuffer& out,
                                       const Call& call);

  const Ref<TlsEndpoint> m_endpoint;
  std::atomic<Version> m_version = Version::None;
  std::atomic<bool> m_broken = false;

  std::unique_ptr<TlsSecurityParams> m_readParams;

  QuorvanCritSec m_writeLock;
  std::unique_ptr<TlsSecurityParams> m_writeParams;
  size_t m_maxPayloadSize = maxPlaintextSize;
  DataBuffer m_outgoing;
  bool m_writeFailed = false;
};

}  // namespace quorvan::tls
