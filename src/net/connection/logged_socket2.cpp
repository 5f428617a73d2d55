#include "net/connection/logged_socket2.h"
#include "core/url_object.h"

#include "core/log_base.h"
#include "files/fs/file_sys.h"
#include "files/io/file_source.h"

namespace quorvan {
namespace {

// In the order of `Marker`.
constexpr std::string_view markerTexts[] = {
    "",
    "\r\n---- Sending ----\r\n",
    "\r\n---- Received ----\r\n",
    "\r\n---- Not Connected ----\r\n",
};

}  // namespace

bool LoggedSocket2::connectLoggedSocket(const HostPort& target, bool tls, _clsTls& settings,
                                        uint32_t idleTimeoutMs, SocketParams& sp, LogBase& log) {
  releaseSocket2();
  const auto connection = makeRef<Socket2>();
  if (!connection->socket2Connect(target, tls, settings, idleTimeoutMs, sp, log)) return false;

  setSocket2(connection);
  return true;
}

void LoggedSocket2::setSocket2(Ref<Socket2> connection) {
  if (m_connection) m_connection->setReceiveObserver({});
  m_connection = std::move(connection);
  if (m_connection)
    m_connection->setReceiveObserver([this](ByteView bytes) { record(Marker::Received, bytes); });
}

void LoggedSocket2::closeLoggedSocket(CloseOptions options, ProgressMonitor* monitor, LogBase& log) {
  if (!m_connection) return;

  if (!m_connection->isTls() && !m_connection->usingSshTunnel()) options.maxWaitMs = pollOnly;
  m_connection->sockClose(options, monitor, log);
  releaseSocket2();
}

void LoggedSocket2::record(Marker marker, ByteView bytes) {
  if (!keepSessionLog && sessionLogPath.empty()) return;

  DataBuffer entry;
  if (marker != m_lastMarker) entry.appendStr(markerTexts[static_cast<size_t>(marker)]);
  entry.append(bytes);
  m_lastMarker = marker;

  if (keepSessionLog) sessionLog.append(entry);

  // A log that cannot be written does not fail the transfer.
  LogNull quiet;
  if (!sessionLogPath.empty()) static_cast<void>(FileSys::appendToFile(sessionLogPath, entry, quiet));
}

bool LoggedSocket2::checkConnection(SocketParams& sp, LogBase& log) const {
  sp.initFlags();
  sp.connectionClosed = !m_connection;
  return m_connection || log.fail("no socket connection.");
}

bool LoggedSocket2::noteResult(bool succeeded, const SocketParams& sp) {
  if (succeeded || !(sp.connectionClosed || sp.fatalError)) return succeeded;

  record(Marker::NotConnected, {});
  if (!m_connection->hasBufferedData()) releaseSocket2();
  return false;
}

bool LoggedSocket2::sendBytes(ByteView bytes, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  return sendBytesLoggedAs(bytes, bytes, timeoutMs, sp, log);
}

bool LoggedSocket2::sendBytesLoggedAs(ByteView bytes, ByteView logged, uint32_t timeoutMs, SocketParams& sp,
                                      LogBase& log) {
  if (!checkConnection(sp, log)) return false;

  if (!bytes.empty()) record(Marker::Sending, logged);
  return noteResult(m_connection->sendBytes(bytes, timeoutMs, sp, log), sp);
}

bool LoggedSocket2::_writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) {
  if (!m_connection) return log.fail("no socket connection.");

  record(Marker::Sending, bytes);
  return m_connection->writeBytes(bytes, io, log);
}

bool LoggedSocket2::sendFile(std::string_view path, uint64_t offset, std::optional<uint64_t> count,
                             SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "sendFile"};
  log.logData("filePath", withPasswordsMasked(path));

  _qvFileDataSource file;
  if (!checkConnection(sp, log) || !file.openDataSourceFile(path, log)) return false;
  if (offset != 0 && !file.seekAbsolute(offset, log)) return false;

  return noteResult(
      count ? file.copyNToOutput(*m_connection, *count, sp, log) : file.copyToOutput(*m_connection, sp, log),
      sp);
}

bool LoggedSocket2::receiveBytes(DataBuffer& out, size_t wanted, uint32_t timeoutMs, SocketParams& sp,
                                 LogBase& log) {
  return checkConnection(sp, log) &&
         noteResult(m_connection->receiveBytes(out, wanted, timeoutMs, sp, log), sp);
}

bool LoggedSocket2::receiveToDb(uint64_t count, DataBuffer& out, uint32_t timeoutMs, SocketParams& sp,
                                LogBase& log) {
  return checkConnection(sp, log) && noteResult(m_connection->receiveN(count, out, timeoutMs, sp, log), sp);
}

bool LoggedSocket2::readNToOutput(uint64_t count, _qvOutput& output, uint32_t timeoutMs, SocketParams& sp,
                                  LogBase& log) {
  return checkConnection(sp, log) &&
         noteResult(m_connection->rumReadNToOutput(count, output, timeoutMs, sp, log), sp);
}

bool LoggedSocket2::receiveUntilMatch(const MatchMarkers& markers, DataBuffer& out, uint32_t timeoutMs,
                                      SocketParams& sp, LogBase& log) {
  return checkConnection(sp, log) &&
         noteResult(m_connection->receiveUntilMatchDb(markers, out, timeoutMs, sp, log), sp);
}

}  // namespace quorvan
