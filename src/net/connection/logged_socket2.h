#pragma once

#include "net/connection/socket2.h"

namespace quorvan {

// Holds a connection and keeps a log of every byte that passes, in memory, in a file, or both. The log
// outlives the connections. What is received is logged as it arrives, so reads may also go to the `Socket2`
// itself; what is sent is logged when it goes through this object.
class LoggedSocket2 final : public _qvOutput {
public:
  ~LoggedSocket2() override { releaseSocket2(); }

  // Each time on a new connection, which is kept only on success.
  [[nodiscard]] bool connectLoggedSocket(const HostPort& target, bool tls, _clsTls& settings,
                                         uint32_t idleTimeoutMs, SocketParams& sp, LogBase& log);

  // For a connection that was made otherwise, as one in an SSH tunnel.
  void setSocket2(Ref<Socket2> connection);

  // Null without a connection.
  const Ref<Socket2>& getSocket2() const { return m_connection; }
  void releaseSocket2() { setSocket2(nullptr); }

  // Plain TCP does not wait for the peer.
  void closeLoggedSocket(CloseOptions options, ProgressMonitor* monitor, LogBase& log);

  bool isConnected(LogBase& log) const { return m_connection && m_connection->isConnected(log); }

  // A failure that has ended the connection releases it.
  [[nodiscard]] bool sendBytes(ByteView bytes, uint32_t timeoutMs, SocketParams& sp, LogBase& log);

  // `count` bytes from `offset`, or all the rest. They are not logged.
  [[nodiscard]] bool sendFile(std::string_view path, uint64_t offset, std::optional<uint64_t> count,
                              SocketParams& sp, LogBase& log);

  // Appends what is buffered, or else what arrives next.
  [[nodiscard]] bool receiveBytes(DataBuffer& out, size_t wanted, uint32_t timeoutMs, SocketParams& sp,
                                  LogBase& log);
  [[nodiscard]] bool receiveToDb(uint64_t count, DataBuffer& out, uint32_t timeoutMs, SocketParams& sp,
                                 LogBase& log);
  [[nodiscard]] bool readNToOutput(uint64_t count, _qvOutput& output, uint32_t timeoutMs, SocketParams& sp,
                                   LogBase& log);
  [[nodiscard]] bool receiveUntilMatch(const MatchMarkers& markers, DataBuffer& out, uint32_t timeoutMs,
                                       SocketParams& sp, LogBase& log);

  // Makes the log show other bytes than those that are sent, as when they hold a password.
  [[nodiscard]] bool sendBytesLoggedAs(ByteView bytes, ByteView logged, uint32_t timeoutMs, SocketParams& sp,
                                       LogBase& log);

  std::string sessionLogPath;  // empty for no file
  bool keepSessionLog = false;
  DataBuffer sessionLog;

private:
  enum class Marker { None, Sending, Received, NotConnected };

  void record(Marker marker, ByteView bytes);
  bool checkConnection(SocketParams& sp, LogBase& log) const;
  bool noteResult(bool succeeded, const SocketParams& sp);
  bool _writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) override;

  Ref<Socket2> m_connection;
  Marker m_lastMarker = Marker::None;
};

}  // namespace quorvan
