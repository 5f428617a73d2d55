/*
 * Feeds the bytes of a REST connection into the buffer that the base reader works from, and words
 * the framing faults for the log. A connection has to be attached before anything can be received;
 * the buffer and the connection's byte count belong to it and are cleared when it changes or
 * closes.
 */
#include "net/rest/rest_response_reader.h"

#include "net/connection/socket2.h"

namespace quorvan {
namespace {

constexpr size_t pieceSize = 256 * 1024;
constexpr uint32_t silenceSliceMs = 300;

}  // namespace

void RestResponseReader::attach(Ref<Socket2> connection) {
  // Attaching the same connection again keeps the buffer, which may already hold the start of the
  // next answer.
  if (connection == m_connection) return;
  m_connection = std::move(connection);
  m_received.clear();
  connectionBytesReceived = 0;
}

void RestResponseReader::close() {
  if (m_connection) m_connection->sockCloseNoLogging();
  m_connection = nullptr;
  m_received.clear();
  connectionBytesReceived = 0;
}

bool RestResponseReader::receiveMore(SocketParams& sp, LogBase& log) {
  if (!m_connection || sp.abortCheck(log)) return false;
  const size_t before = m_received.size();
  bool received = false;
  if (!waitsThroughSilence) {
    received = m_connection->receiveBytes(m_received, pieceSize, timeoutMs, sp, log);
  } else {
    sp.logTimeouts = false;
    // Waiting in slices of 300 ms lets an abort be noticed during a long silence; a failure other
    // than a time-out ends the loop.
    while (!(received = m_connection->receiveBytes(m_received, pieceSize, silenceSliceMs, sp, log))) {
      if (!sp.hasOnlyTimeout() || sp.abortCheck(log)) break;
    }
    sp.logTimeouts = true;
  }
  // Measured by the buffer's growth, whatever the receive returned. The request's count restarts
  // in sendReqHeader, which reads a connection count above 0 as a kept connection.
  bytesReceived += m_received.size() - before;
  connectionBytesReceived += m_received.size() - before;
  return received;
}

std::string_view RestResponseReader::framingMessage(FramingFault fault) const {
  switch (fault) {
    case FramingFault::HeaderCut: return "End of response header not found.";
    case FramingFault::FirstLineUnknown: return "Unrecognized 1st response line.";
    case FramingFault::FirstLineInvalid: return "Invalid 1st response line.";
    case FramingFault::StatusMissing: return "Did not find response status code.";
    case FramingFault::HeaderInvalid: return "Failed to set response header.";
    case FramingFault::ChunkSize: return "Failed to get next chunk size.";
    case FramingFault::ChunkData:
      // The flag is set by readResponseToStream just while it inflates a chunked body.
      return decodesChunks ? "Failed to read compressed response body chunk."
                           : "Failed to read response body chunk.";
    case FramingFault::ChunkRefused: return "Failed to read response body chunk.";
    case FramingFault::ChunkEndMissing:
    case FramingFault::LastChunkEnd: return "Failed to get CRLF in chunked response data";
    case FramingFault::ChunkEndShort: return "internal chunked response error (3)";
    case FramingFault::ChunkEndWrong: return "internal chunked response error (4)";
  }
  return {};
}

}  // namespace quorvan
