#pragma once

#include <mutex>
#include <optional>

#include "files/io/data_source.h"
#include "files/io/output.h"
#include "files/io/read_until_match.h"
#include "net/socket/quorvan_socket.h"
#include "net/tls/server_identity.h"
#include "net/tls/session_info.h"
#include "text/strings/received_text.h"

namespace quorvan {

class _clsTcp;
class _clsTls;
class _qvPublicKey;
class SChannelQuorvan;
class SshTransport;
class SshUserAuth;

namespace tls {
struct HandshakeConfig;
}

// The connection that every protocol engine holds: TCP, direct or through a proxy, or a channel of an SSH
// tunnel, with or without TLS on top; or a listening socket. It is an output, a data source and a source for
// the reads by count and by match, and all reads share one buffer of bytes that arrived early.
//
// One thread may send while another receives, and any thread may close. Bytes sent and received count toward
// the caller's `PercentDone`. Each operation starts by clearing the flags of `sp`.
class Socket2 final : public RefCountedObject,
                      public _qvOutput,
                      public _qvDataSource,
                      public ReadUntilMatchSrc {
public:
  Socket2();
  explicit Socket2(Ref<ByteStream> stream);
  ~Socket2() override;

  // Connecting and closing

  // Through the SSH tunnel if there is one, else as `openTcpStream` does. `idleTimeoutMs` bounds the
  // handshakes, and later the reads and writes that take no time-out. The caller holds the lock of
  // `settings`.
  [[nodiscard]] bool socket2Connect(const HostPort& target, bool tls, _clsTls& settings,
                                    uint32_t idleTimeoutMs, SocketParams& sp, LogBase& log);

  // An SSH tunnel stays open for the next connect.
  bool sockClose(const CloseOptions& options, ProgressMonitor* monitor, LogBase& log);
  void sockCloseNoLogging();

  // Never waits. Bytes in the receive buffer can be read even when this is false.
  bool isConnected(LogBase& log);

  const HostPort& getTarget() const { return m_target; }
  bool connectedViaProxy() const { return m_connectedViaProxy; }
  void logConnectionType(LogBase& log) const;

  // Listening

  [[nodiscard]] bool bindAndListen(int port, const ListenOptions& options, const TcpSettings& settings,
                                   SocketParams& sp, LogBase& log);
  [[nodiscard]] bool bindAndListenPortRange(int firstPort, int lastPort, const ListenOptions& options,
                                            const TcpSettings& settings, LogBase& log);
  Ref<Socket2> acceptNextConnectionHB(bool tls, _clsTls& settings, uint32_t maxWaitMs, SocketParams& sp,
                                      LogBase& log);
  bool isListenSocket() const;

  // Whether this end was accepted, and so takes the server's part when TLS starts.
  bool wasAccepted() const { return m_accepted; }

  // Sending
  //
  // A failed send may have written some or all of its bytes: an abort is noticed after each chunk is written
  // and while a chunk waits for room. A command that is owed a reply is written with `Unabortable`.

  [[nodiscard]] bool sendBytes(ByteView bytes, uint32_t timeoutMs, SocketParams& sp, LogBase& log);
  [[nodiscard]] bool sendString(std::string_view text, uint32_t timeoutMs, SocketParams& sp, LogBase& log);

  // Progress, aborts and `sp.socketDataReceiver` get their turn between the chunks.
  [[nodiscard]] bool sendBytesChunked(ByteView bytes, size_t chunkSize, uint32_t timeoutMs, SocketParams& sp,
                                      LogBase& log);

  // For commands: waits at least three seconds.
  [[nodiscard]] bool sendFewBytes(ByteView bytes, uint32_t timeoutMs, SocketParams& sp, LogBase& log);

  // `afterChunk` sees each chunk once it is sent, and stops the transfer by answering false.
  [[nodiscard]] bool sendOnSocketFromSource(_qvDataSource& source,
                                            const std::function<bool(ByteView)>& afterChunk,
                                            uint32_t timeoutMs, SocketParams& sp, LogBase& log);

  // Receiving. The reads of ReadUntilMatchSrc (rumReceiveN, rumReadNToOutput, rumReceiveToEnd...) also apply.

  // Appends all that is buffered, or else what arrives next: at most `wanted` bytes on plain TCP.
  [[nodiscard]] bool receiveBytes(DataBuffer& out, size_t wanted, uint32_t timeoutMs, SocketParams& sp,
                                  LogBase& log);

  // Appends exactly `count` bytes; after a failure, those that did arrive.
  [[nodiscard]] bool receiveN(uint64_t count, DataBuffer& out, uint32_t timeoutMs, SocketParams& sp,
                              LogBase& log);

  // Replace `out` with everything up to and including the match. After a failure `out` is empty, and what
  // arrived can all be read again.
  [[nodiscard]] bool receiveUntilMatchDb(const MatchMarkers& markers, DataBuffer& out, uint32_t timeoutMs,
                                         SocketParams& sp, LogBase& log);
  // Without waiting: when the receive buffer holds a match, hands `take` everything up to and including it,
  // removes that, and answers true.
  template <class Take>
  bool takeBufferedMatch(const MatchMarkers& markers, Take&& take) {
    const CritSecExitor lock{m_receiveBuffer};
    const ByteView held = m_receiveBuffer.getViewData();
    const size_t end = endOfMatch(held, markers);
    if (end > held.size()) return false;

    take(held.first(end));
    m_receiveBuffer.addToViewIdx(end);
    return true;
  }

  std::optional<std::string> receiveUntilMatchSb(std::string_view match, size_t maxSize, uint32_t timeoutMs,
                                                 SocketParams& sp, LogBase& log);

  // Until the peer closes, or `maxBytes` have come when that is not 0. A reset is a failure.
  [[nodiscard]] bool receiveUntilClosedToOutput(_qvOutput& output, uint64_t maxBytes, uint32_t timeoutMs,
                                                SocketParams& sp, LogBase& log);

  [[nodiscard]] bool waitReadableSocket(uint32_t maxWaitMs, SocketParams& sp, LogBase& log);
  [[nodiscard]] bool waitWriteableSocket(uint32_t maxWaitMs, SocketParams& sp, LogBase& log);
  bool pollDataAvailable(SocketParams& sp, LogBase& log) { return waitReadableSocket(pollOnly, sp, log); }

  // In the receive buffer or in any layer.
  bool hasBufferedData() const;

  // Without waiting: moves what has already arrived, in a layer or on the socket, into the receive buffer, so
  // that a protocol can look there for bytes that came before it asked.
  void bufferArrived();

  // Makes these the first bytes of the next read.
  void putBack(ByteView bytes);

  DataBufferView& receiveBuffer() { return m_receiveBuffer; }

  // The byte order that the first text received under "utf-16" or "utf-32" took, by its mark or without one;
  // the later text of the stream keeps it.
  ReceivedTextOrder& textOrder() { return m_textOrder; }
  const ReceivedTextOrder& textOrder() const { return m_textOrder; }
  // The decoder state between text receives in a charset that shifts state, which every byte taken by a
  // receive moves on.
  ShiftedTakes& textShifts() { return m_textShifts; }

  // Sees each piece once, as it arrives.
  void setReceiveObserver(ByteObserver observer);

  uint64_t getBytesReceived() const { return m_bytesReceived; }
  void setBytesReceived(uint64_t count) { m_bytesReceived = count; }

  // Whether what this connection moves counts as the progress of the call. Off for a connection that carries
  // only a protocol's commands, replies or listings around the payload, which are no part of its work.
  void setCountsProgress(bool counts) { m_countsProgress = counts; }

  bool endOfStream() const override { return m_endOfStream; }

  // The socket underneath. Without one the options do nothing.

  Ref<QuorvanSocket> getUnderlyingSocket() const;
  HostPort getSockName() const;
  HostPort getPeerName() const;

  void setTcpNoDelay(bool on, LogBase& log);
  void SetKeepAlive(bool on);
  void setSoSndBuf(int size, LogBase& log);
  void setSoRcvBuf(int size, LogBase& log);
  void setBandwidthThrottleUp(int bytesPerSec);
  void setBandwidthThrottleDown(int bytesPerSec);
  void logSocketOptions(LogBase& log) const;

  void setPerfMonitoring(bool on);
  void beginPerformanceChunk(Direction direction);
  void endPerformanceChunk(Direction direction, ProgressMonitor* monitor);
  void resetPerformanceMon(Direction direction);
  uint64_t getBytesPerSec(Direction direction) const;

  uint32_t getIdleTimeoutMs() const { return m_idleTimeoutMs; }
  void setMaxReadIdleMs(uint32_t milliseconds) { m_idleTimeoutMs = milliseconds; }

  // TLS: socket2_tls.cpp

  bool isTls() const { return static_cast<bool>(layers().tls); }

  // Drops the bytes that have arrived and were not read. An accepted connection that has a server identity
  // takes the server's part. A failed handshake closes the connection.
  [[nodiscard]] bool convertToTls(std::string_view hostname, _clsTls& settings, uint32_t idleTimeoutMs,
                                  SocketParams& sp, LogBase& log);

  [[nodiscard]] bool convertFromTls(uint32_t idleTimeoutMs, SocketParams& sp, LogBase& log);
  [[nodiscard]] bool tlsRenegotiate(_clsTls& settings, uint32_t timeoutMs, SocketParams& sp, LogBase& log);

  // What a client has learned. The first is for `SocketParams::tlsSessionToResume`; the second gives the
  // server's own certificate and adds all that it sent to `repository`, if there is one.
  TlsSessionInfo getSslSessionInfo() const;
  Ref<Certificate> getRemoteServerCerts(SystemCerts* repository, LogBase& log) const;
  bool isServerCertVerified() const;

  // A listener passes its identity on to the connections that it accepts with TLS.
  void initSslServer(TlsServerIdentity identity);
  bool hasServerIdentity() const { return !serverIdentity().chain.empty(); }
  Ref<Certificate> getMyCert() const;
  CertList getReceivedClientCerts() const;

  // Those that a server asks for; at a client, those that it was asked for.
  std::vector<std::string> getSslAcceptableClientCaDns() const;

  // SSH: socket2_ssh.cpp

  bool usingSshTunnel() const { return static_cast<bool>(layers().tunnel); }
  Ref<SshTransport> getSshTransport() const { return layers().tunnel; }

  // Each closes the connection, and makes later ones run through a new tunnel or a shared one.
  [[nodiscard]] bool sshTunnel(const HostPort& server, _clsTcp& settings, SocketParams& sp, LogBase& log);
  void takeSshTransport(Ref<SshTransport> transport);

  [[nodiscard]] bool sshAuthenticatePw(std::string_view login, std::string_view password, SocketParams& sp,
                                       LogBase& log);
  [[nodiscard]] bool sshAuthenticatePk(std::string_view login, const _qvPublicKey& key, SocketParams& sp,
                                       LogBase& log);

  // The tunnel lasts as long as others use it.
  void sshCloseTunnel();

private:
  // What the connection consists of. It is read and replaced whole, so that a thread keeps alive the layers
  // that it is working on.
  struct Layers {
    Ref<ByteStream> top;       // null when closed
    Ref<SChannelQuorvan> tls;  // the top layer, while that is TLS
    Ref<SshTransport> tunnel;  // outlives its channels
  };

  Layers layers() const;
  Ref<ByteStream> topLayer() const;
  void setLayers(Layers layers);

  // The top layer, with the bytes of the receive buffer in front: what a new layer must read from.
  Ref<ByteStream> takeStreamForNewLayer();

  bool connectPlain(const HostPort& target, bool tlsFollows, _clsTls& settings, SocketParams& sp,
                    LogBase& log);
  bool prepareToListen(LogBase& log);
  bool sendChunk(ByteView chunk, uint32_t timeoutMs, SocketParams& sp, LogBase& log);
  bool passOnEarlyData(SocketParams& sp, LogBase& log);
  bool receiveFromLayers(DataBuffer& out, size_t wanted, uint32_t timeoutMs, SocketParams& sp, LogBase& log);

  bool connectTls(const HostPort& target, _clsTls& settings, SocketParams& sp, LogBase& log);
  bool startTls(tls::HandshakeConfig config, _clsTls& settings, SocketParams& sp, LogBase& log,
                bool* mayRetry = nullptr);
  TlsServerIdentity serverIdentity() const;
  bool acceptTls(const Socket2& listener, _clsTls& settings, SocketParams& sp, LogBase& log);

  bool sshAuthenticate(const std::function<bool(SshUserAuth&)>& steps, SocketParams& sp, LogBase& log);
  Ref<ByteStream> sshOpenChannel(const HostPort& target, SocketParams& sp, LogBase& log);
  Ref<QuorvanSocket> getTunnelSocket() const;

  bool _writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) override;
  std::optional<size_t> _readSource(MutableBytes buffer, _qvIoParams& io, LogBase& log) override;
  DataBufferView* _rumGetBuffer() override { return &m_receiveBuffer; }
  ReceiveResult _rumReceiveBytes(DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io, LogBase& log) override;
  bool _rumIsConnected(LogBase& log) override;

  mutable std::mutex m_layersMutex;
  Layers m_layers;
  TlsServerIdentity m_serverIdentity;

  QuorvanCritSec m_readLock;
  QuorvanCritSec m_writeLock;
  DataBufferView m_receiveBuffer;
  ReceivedTextOrder m_textOrder;
  ShiftedTakes m_textShifts;
  ByteObserver m_receiveObserver;
  std::atomic<uint64_t> m_bytesReceived = 0;
  std::atomic<uint32_t> m_idleTimeoutMs = 30'000;
  std::atomic<bool> m_endOfStream = false;
  std::atomic<bool> m_countsProgress = true;

  HostPort m_target;
  bool m_connectedViaProxy = false;
  bool m_accepted = false;
};

}  // namespace quorvan
