#include "transfer/sftp/sftp_transfer.h"

#include "core/log_base.h"
#include "net/socket/socket_params.h"
#include "transfer/sftp/sftp_file_attr.h"

namespace quorvan {

bool parseStatus(ByteView body, uint32_t& code, std::string& message) {
  ByteReader in{body};
  code = in.u32();
  if (!in.ok()) return false;
  // Version 3 servers may leave the message out.
  message = in.atEnd() ? std::string{} : std::string{asText(in.prefixed32())};
  return in.ok();
}

uint32_t windowedChunkSize(uint32_t chunkSize, uint32_t serverInitialWindow) {
  constexpr std::pair<uint32_t, uint32_t> caps[] = {{36'000, 3600}, {80'000, 8000}, {120'000, 12'000}};
  if (serverInitialWindow == 0) return chunkSize;
  for (const auto& [below, cap] : caps) {
    if (serverInitialWindow < below) return std::min(chunkSize, cap);
  }
  return chunkSize;
}

namespace {

// Replies that will still come for requests that nobody waits for.
template <class Map>
void abandonAll(SftpChannel& channel, Map& inFlight) {
  for (const auto& entry : inFlight) channel.abandon(entry.first);
  inFlight.clear();
}

}  // namespace

bool SftpReadPipeline::run(const Range& range, _qvOutput& output, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "readPipeline"};
  m_output = &output;
  m_next = m_written = m_highestData = range.offset;
  m_end = range.count ? range.offset + *range.count : UINT64_MAX;
  m_sizeIsKnown = range.sizeIsKnown && range.count.has_value();
  if (m_end <= range.offset) return true;

  for (;;) {
    if (!m_result.failStatus && !sendRequests(sp, log)) break;
    if (m_inFlight.empty()) {
      if (!m_result.failStatus) requeueGaps();
      if (m_retries.empty() || m_result.failStatus) {
        m_result.bytes = m_written - range.offset;
        if (m_result.failStatus) return false;
        if (!m_early.empty()) return log.fail("The server sent data beyond the end of the file.");
        return true;
      }
      continue;
    }

    const std::optional<SftpReply> reply = m_channel.readPacket(m_timeoutMs, sp, log);
    if (!reply || !onReply(*reply, sp, log)) break;
  }

  abandonAll(m_channel, m_inFlight);
  m_result.bytes = m_written - range.offset;
  return false;
}

bool SftpReadPipeline::sendRequests(SocketParams& sp, LogBase& log) {
  m_packets.clear();
  while (m_pendingBytes < bytesInFlight && m_inFlight.size() < m_maxRequests) {
    Request request;
    if (!m_retries.empty()) {
      const auto [offset, size] = m_retries.back();
      m_retries.pop_back();
      request = {offset, static_cast<uint32_t>(std::min<uint64_t>(size, m_requestSize)), true};
      if (size > request.size) m_retries.emplace_back(offset + request.size, size - request.size);
    } else if (m_next < std::min(m_end, m_eofAt)) {
      request = {m_next, static_cast<uint32_t>(std::min<uint64_t>(m_end - m_next, m_requestSize)), false};
      m_next += request.size;
    } else {
      break;
    }

    const uint32_t id = m_channel.nextId();
    SftpPacketWriter writer{m_packets};
    writer.begin(SftpPacket::Read, id).prefixed32(m_handle).u64(request.offset).u32(request.size);
    writer.end();
    m_inFlight.emplace(id, request);
    m_pendingBytes += request.size;
  }
  return m_packets.empty() || m_channel.send(m_packets, m_timeoutMs, sp, log) ||
         log.fail("Failed to send FXP_READ..");
}

bool SftpReadPipeline::onReply(const SftpReply& reply, SocketParams& sp, LogBase& log) {
  const auto found = m_inFlight.find(reply.id);
  if (found == m_inFlight.end()) {
    if (m_channel.dropIfAbandoned(reply.id, log)) return true;
    sp.fatalError = true;
    return log.fail("Received non-matching request ID in a reply to FXP_READ", "fxpRequestId", reply.id);
  }
  const Request request = found->second;
  m_inFlight.erase(found);
  m_pendingBytes -= request.size;

  if (reply.is(SftpPacket::Status)) {
    uint32_t code = 0;
    std::string message;
    if (!parseStatus(reply.body, code, message)) return log.fail("Failed to parse FXP status code.");
    if (code == static_cast<uint32_t>(SftpStatus::Eof)) {
      m_eofAt = std::min(m_eofAt, request.offset);
      m_result.sawEof = true;
    } else if (!m_result.failStatus) {
      // Even OK: a read that brings no data and no end has failed.
      m_result.failStatus = code;
      m_result.failMessage = message;
    }
    return true;
  }
  if (!reply.is(SftpPacket::Data)) {
    return log.fail("Unexpected FXP message.", "fxpMsgType", fxpTypeName(static_cast<uint8_t>(reply.type)));
  }

  ByteReader in{reply.body};
  const ByteView data = in.prefixed32();
  if (!in.ok()) return log.fail("Failed to parse FXP message data length.");
  if (data.size() > request.size) {
    log.logDataLong("numBytesRequested", request.size);
    return log.fail("The server sent more data than was requested.", "fxpMsgDataLen", data.size());
  }
  return onData(request, data, *m_output, sp, log);
}

bool SftpReadPipeline::onData(const Request& request, ByteView data, _qvOutput& output, SocketParams& sp,
                              LogBase& log) {
  if (data.empty() && request.isRetry)
    return log.fail("The server sent no data for a range within the file.");
  if (data.size() < request.size) m_gaps[request.offset + data.size()] = request.size - data.size();
  if (data.empty()) return true;

  m_highestData = std::max(m_highestData, request.offset + data.size());
  if (m_xferCount) *m_xferCount += data.size();

  if (request.offset > m_written) {
    m_early.emplace(request.offset, DataBuffer{data});
    return true;
  }
  if (request.offset < m_written) return log.fail("The server sent the same range twice.");

  if (!output.writeBytes(data, sp, log))
    return log.fail("The entire FXP_DATA message was not emitted to the output.");
  m_written += data.size();
  return flush(output, sp, log);
}

bool SftpReadPipeline::flush(_qvOutput& output, SocketParams& sp, LogBase& log) {
  while (!m_early.empty() && m_early.begin()->first == m_written) {
    const DataBuffer& data = m_early.begin()->second;
    if (!output.writeBytes(data, sp, log))
      return log.fail("The entire FXP_DATA message was not emitted to the output.");
    m_written += data.size();
    m_early.erase(m_early.begin());
  }
  return true;
}

// A short reply ends the file, unless the size says otherwise or data came from further on.
bool SftpReadPipeline::mayAskAgain(uint64_t gapStart) const {
  if (gapStart >= m_eofAt) return false;
  return (m_sizeIsKnown && gapStart < m_end) || m_highestData > gapStart;
}

void SftpReadPipeline::requeueGaps() {
  for (auto gap = m_gaps.begin(); gap != m_gaps.end();) {
    if (mayAskAgain(gap->first)) {
      m_retries.emplace_back(gap->first, std::min(gap->second, m_end - gap->first));
      gap = m_gaps.erase(gap);
    } else {
      ++gap;
    }
  }
}

bool SftpWritePipeline::run(uint64_t offset, _qvDataSource& source, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "writeDataSource"};
  m_start = m_offset = m_confirmedEnd = offset;
  bool sourceDone = false;
  DataBuffer packets;
  std::vector<std::pair<uint32_t, Write>> batch;

  for (;;) {
    packets.clear();
    batch.clear();
    // A write goes out for each one answered, as soon as it is. Writes held back for a larger lot, or until
    // the replies already here are all read, reach the server in bursts, and its SSH process, which decrypts
    // them and feeds the SFTP server, then spends more time on the same bytes.
    uint64_t batchEnd = m_offset;
    while (!m_result.failStatus && !sourceDone && m_pendingBytes + m_chunkSize <= bytesInFlight &&
           (m_maxWrites == 0 || m_inFlight.size() + batch.size() < m_maxWrites)) {
      if (source.endOfStream()) {
        if (log.isVerbose()) log.logInfo("End of data stream...");
        sourceDone = true;
        break;
      }
      const std::optional<ByteView> chunk = source.nextChunk(m_chunkSize, sp, log);
      // The writes of this lot were never sent.
      if (!chunk) {
        return log.fail(sp.isAborted(log) ? "SFTP upload aborted by application (1)"
                                          : "Failed to get next chunk from data source.");
      }
      if (chunk->empty()) {
        if (log.isVerbose())
          log.logInfo("Finished because chunkSize is 0 indicating the end of the data source.");
        sourceDone = true;
        break;
      }

      const uint32_t id = m_channel.nextId();
      SftpPacketWriter writer{packets};
      writer.begin(SftpPacket::Write, id).prefixed32(m_handle).u64(batchEnd).prefixed32(*chunk);
      writer.end();
      batch.emplace_back(id, Write{batchEnd, static_cast<uint32_t>(chunk->size())});
      m_pendingBytes += chunk->size();
      batchEnd += chunk->size();
    }

    if (!packets.empty()) {
      if (!sendBatch(packets, batch, sp, log)) return false;
      if (sp.isAborted(log)) return log.fail("SFTP upload aborted by application (2)");
    }
    if (m_inFlight.empty()) break;
    if (!awaitReply(sp, log)) {
      if (!sourceDone) log.logError("Failed to get write status replies (1)");
      return false;
    }
  }
  m_confirmedEnd = std::min(m_offset, m_firstFailed);
  return !m_result.failStatus;
}

bool SftpWritePipeline::sendBatch(DataBuffer& packets, std::vector<std::pair<uint32_t, Write>>& batch,
                                  SocketParams& sp, LogBase& log) {
  if (!m_channel.isOpen()) {
    m_pendingBytes = 0;
    return log.fail("No channel for writing.");
  }
  // A lot goes out whole, so that an abort, heard while the replies are awaited, leaves the stream in step.
  Unabortable whole;
  const bool sent = m_channel.send(packets, m_timeoutMs, whole, log);
  for (const auto& [id, write] : batch) {
    m_inFlight.emplace(id, write);
    m_offset = write.offset + write.size;
    if (m_xferCount) *m_xferCount += write.size;
  }
  if (sent) return true;
  whole.reportTo(sp);
  m_streamWhole = false;
  return log.fail("Failed to send packet in SFTP file upload.");
}

bool SftpWritePipeline::awaitReply(SocketParams& sp, LogBase& log) {
  const std::optional<SftpReply> reply = m_channel.readPacket(m_timeoutMs, sp, log);
  if (!reply) {
    if (sp.aborted) return log.fail("SFTP upload aborted by application while reading status replies.");
    // A time-out leaves the stream in step, and the writes in flight to `endAtConfirmed`, as a stop does.
    if (!sp.hasOnlyTimeout() || !m_channel.isOpen()) m_streamWhole = false;
    log.logError("Failed to read packet (write status response) in SFTP file upload");
    if (sp.fatalError)
      log.logError("Try setting the SFtp.UploadChunkSize property to a small value such as 4096 or 2048.");
    return false;
  }
  return onReply(*reply, sp, log);
}

bool SftpWritePipeline::onReply(const SftpReply& reply, SocketParams& sp, LogBase& log) {
  const auto found = m_inFlight.find(reply.id);
  if (found == m_inFlight.end()) {
    if (m_channel.dropIfAbandoned(reply.id, log)) return true;
    sp.fatalError = true;
    m_streamWhole = false;
    return log.fail("Received non-matching request ID in a reply to FXP_WRITE", "fxpRequestId", reply.id);
  }
  const Write write = found->second;
  m_inFlight.erase(found);
  m_pendingBytes -= write.size;

  uint32_t code = 0;
  std::string message;
  if (!reply.is(SftpPacket::Status) || !parseStatus(reply.body, code, message)) {
    m_firstFailed = std::min(m_firstFailed, write.offset);
    m_streamWhole = false;
    return log.fail("Unexpected response.", "fxpMsgType", fxpTypeName(static_cast<uint8_t>(reply.type)));
  }
  if (code != 0) {
    m_firstFailed = std::min(m_firstFailed, write.offset);
    if (!m_result.failStatus) {
      m_result.failStatus = code;
      m_result.failMessage = message;
      log.logData("fx_status", fxStatusName(code));
      log.logData("StatusMessage", message);
    }
    return true;
  }
  m_result.bytes += write.size;
  return true;
}

bool SftpWritePipeline::endAtConfirmed(uint32_t protocolVersion, LogBase& log) {
  const LogContextExitor context{log, "endAtConfirmed"};
  // Nothing that the application does stops these last steps, and they end within the idle time.
  Unabortable quiet;
  bool unanswered = false;
  while (m_streamWhole && !m_inFlight.empty()) {
    const std::optional<SftpReply> reply = m_channel.readPacket(m_timeoutMs, quiet, log);
    if (!reply && quiet.hasOnlyTimeout()) {
      // The stream is still in step, but a write that was never answered may yet be carried out.
      unanswered = true;
      break;
    }
    if (!reply || !onReply(*reply, quiet, log)) m_streamWhole = false;
  }
  uint64_t end = std::min(m_offset, m_firstFailed);
  for (const auto& entry : m_inFlight) end = std::min(end, entry.second.offset);
  m_confirmedEnd = end;
  abandonAll(m_channel, m_inFlight);
  m_pendingBytes = 0;
  if (end == m_offset && m_streamWhole) return true;
  log.logDataLong("confirmedEnd", static_cast<int64_t>(end));
  if (!m_streamWhole || !m_channel.isOpen())
    return log.fail("The writes after the confirmed end may have been carried out or not.");
  if (m_appends) {
    if (unanswered) return log.fail("An appended write that the server never answered may still be added.");
    return cutAppended(protocolVersion, end - m_start, log);
  }
  const bool sized = setSize(protocolVersion, end, log);
  if (unanswered) return log.fail("A write that the server never answered may still change the file.");
  return sized;
}

// The file's size as the server gives it after a stopped upload (FSTAT), or nothing after a log line.
std::optional<uint64_t> SftpWritePipeline::remoteSize(uint32_t protocolVersion, LogBase& log) {
  Unabortable quiet;
  DataBuffer body;
  ByteWriter{body}.prefixed32(m_handle);
  if (protocolVersion >= 4) ByteWriter{body}.u32(sftpAttr::size);
  std::optional<SftpReply> reply = m_channel.exchange(SftpPacket::Fstat, body, m_timeoutMs, quiet, log);
  if (!reply) return log.fail("No answer to FXP_FSTAT after the stopped upload.");
  SFtpFileAttr attrs;
  ByteReader in{reply->body};
  if (!reply->is(SftpPacket::Attrs) || !attrs.unpackFileAttr(protocolVersion, in, log) || !attrs.hasSize) {
    return log.fail("The server did not give the size of the file after the stopped upload.");
  }
  log.logDataLong("remoteSize", static_cast<int64_t>(attrs.size));
  return attrs.size;
}

// FSTAT, then FSETSTAT where the file reaches past `size` but not past the writes sent: bytes beyond what
// they covered were there before and stay.
bool SftpWritePipeline::setSize(uint32_t protocolVersion, uint64_t size, LogBase& log) {
  const std::optional<uint64_t> now = remoteSize(protocolVersion, log);
  if (!now) return false;
  if (*now <= size || *now > m_offset) return true;
  return cutTo(protocolVersion, size, log);
}

// Appended writes: every one was answered, so the server carried out those answered OK and no other. The
// file held its size less their bytes before the run, and ends, once cut, after the first `confirmed` bytes
// that were appended without a gap.
bool SftpWritePipeline::cutAppended(uint32_t protocolVersion, uint64_t confirmed, LogBase& log) {
  const std::optional<uint64_t> now = remoteSize(protocolVersion, log);
  if (!now) return false;
  if (*now < m_result.bytes)
    return log.fail("The file is shorter than the appended writes that the server confirmed.");
  const uint64_t end = *now - m_result.bytes + confirmed;
  log.logDataLong("appendedEnd", static_cast<int64_t>(end));
  if (*now <= end) return true;
  return cutTo(protocolVersion, end, log);
}

bool SftpWritePipeline::cutTo(uint32_t protocolVersion, uint64_t size, LogBase& log) {
  Unabortable quiet;
  SFtpFileAttr cut;
  cut.type = static_cast<uint8_t>(SftpFileType::Unknown);
  cut.validFlags = sftpAttr::size;
  cut.size = size;
  DataBuffer body;
  ByteWriter{body}.prefixed32(m_handle);
  cut.packFileAttr(protocolVersion, body);
  const std::optional<SftpReply> reply =
      m_channel.exchange(SftpPacket::Fsetstat, body, m_timeoutMs, quiet, log);
  uint32_t code = 0;
  std::string message;
  if (!reply || !reply->is(SftpPacket::Status) || !parseStatus(reply->body, code, message) || code != 0) {
    if (!message.empty()) log.logData("StatusMessage", message);
    return log.fail("The server did not set the file's size to the end of the confirmed writes.");
  }
  log.logInfo("The file now ends where the server's answers confirmed the upload.");
  return true;
}

}  // namespace quorvan
