/*
 * Turns requests into SFTP packets on an SSH channel and cuts the bytes that come back into
 * replies. A request takes the next id, is framed by the packet writer and sent; awaitReply then
 * reads packets through fill until one carries that id. Received bytes collect in m_in, and
 * m_position marks how far they have been read. The SSH channel's own fields are touched under the
 * transport's guard. A malformed packet or an unexpected reply sets sp.fatalError, as the stream
 * can no longer be followed.
 */
#include "transfer/sftp/sftp_channel.h"

namespace quorvan {

// The length goes out as 0 and m_start remembers where, so one buffer can hold several packets,
// provided that each is closed by end before the next begin.
ByteWriter SftpPacketWriter::begin(SftpPacket type, std::optional<uint32_t> id) {
  m_start = m_out.size();
  ByteWriter w{m_out};
  w.u32(0).u8(static_cast<uint8_t>(type));
  if (id) w.u32(*id);
  return w;
}

void SftpPacketWriter::end() {
  // The length does not count its own four bytes: a type byte, an id and a 10-byte body take 19
  // bytes in the buffer and store 15.
  storeBe32(m_out.data() + m_start, static_cast<uint32_t>(m_out.size() - m_start - 4));
}

SftpChannel::SftpChannel(Ref<SshTransport> transport, Ref<SshChannel> channel, uint32_t& nextRequestId)
    : m_transport{std::move(transport)}, m_channel{std::move(channel)}, m_nextRequestId{nextRequestId} {
  const CritSecExitor lock{m_transport->guard()};
  m_serverInitialWindow = m_channel->serverWinSize;
}

SftpChannel::~SftpChannel() {
  const CritSecExitor lock{m_transport->guard()};
  m_transport->channels().abandon(*m_channel);
}

bool SftpChannel::isOpen() const {
  const CritSecExitor lock{m_transport->guard()};
  // After the server's EOF no further reply can come, so the session counts as closed even while
  // the SSH channel is still open.
  return m_channel->isOpen() && !m_channel->receivedEof;
}

uint32_t SftpChannel::nextId() {
  // 0 is never used, so that it can stand for no request.
  if (m_nextRequestId == 0) m_nextRequestId = 1;
  // After 0xFFFFFFFF the counter wraps to 0, and the next call gives 1. It belongs to the caller,
  // so the numbering outlives this object.
  return m_nextRequestId++;
}

bool SftpChannel::send(ByteView packets, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  return m_transport->channelSendData(*m_channel, packets, timeoutMs, nullptr, sp, log) ||
         log.fail("Failed to send SFTP packet.");
}

// Takes what the channel holds. When all that was here has been read, the channel's buffer is swapped in
// whole, so that the data is not copied.
bool SftpChannel::fill(size_t needed, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  // `needed` counts from m_position. A wait may bring only part of it, so the loop goes on until
  // enough is there.
  while (m_in.size() - m_position < needed) {
    SshChannel& channel = *m_channel;
    // The end of the channel also ends the wait, so that a close is reported at once and not as a
    // timeout.
    const auto hasData = [&] { return !channel.dataPickup.empty() || channel.hasEnded(); };
    if (!m_transport->waitUntil(hasData, timeoutMs, sp, log)) {
      if (sp.timedOut) log.logError("SSH read timed out (IdleTimeoutMs).");
      if (sp.aborted) log.logError("SSH read aborted by app.");
      return log.fail("Failed to read expected SFTP packet.");
    }

    const CritSecExitor lock{m_transport->guard()};
    // Data is looked at before the close: what arrived ahead of it is still delivered, and only an
    // empty buffer means the end.
    if (channel.dataPickup.empty()) {
      sp.connectionClosed = true;
      sp.sshChannelEof = channel.receivedEof;
      sp.sshChannelClosed = channel.receivedClose;
      return log.fail("The SFTP channel was closed by the server.");
    }
    if (m_position == m_in.size()) {
      m_in.clear();
      m_position = 0;
      m_in.swapWith(channel.dataPickup);
    } else {
      if (m_position > 0) {
        // Part of a packet is left: with 100 bytes held and 90 read, the last 10 move to the front
        // and the new data follows. This moves the bytes under the body of an earlier reply.
        m_in.removeHead(m_position);
        m_position = 0;
      }
      m_in.append(channel.dataPickup);
      channel.dataPickup.clear();
    }
    m_transport->channels().refillWindow(channel);
  }
  return true;
}

std::optional<SftpReply> SftpChannel::readPacket(uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  if (!fill(4, timeoutMs, sp, log)) return std::nullopt;
  const uint32_t length = loadBe32(m_in.data() + m_position);
  // Checked before the body is awaited, so that a broken length does not lead to a long wait or a
  // huge buffer. A length of 0 has no room even for the type.
  if (length == 0 || length > maxPacketLength) {
    sp.fatalError = true;
    return log.fail("Invalid FXP message length", "length", length);
  }
  if (!fill(size_t{4} + length, timeoutMs, sp, log)) return std::nullopt;

  // The reader sees this packet alone, so a short one fails here and does not run into the next.
  ByteReader in{m_in.view().subspan(m_position + 4, length)};
  m_position += size_t{4} + length;

  SftpReply reply;
  const uint8_t type = in.u8();
  reply.type = static_cast<SftpPacket>(type);
  if (!isReplyType(type)) {
    sp.fatalError = true;
    return log.fail("Invalid FXP message type", "fxpType", type);
  }
  // A VERSION packet has no request id; its first word stays in the body, and the id stays 0.
  if (!reply.is(SftpPacket::Version)) reply.id = in.u32();
  if (!in.ok()) {
    sp.fatalError = true;
    return log.fail("The FXP message is too short for its request id.");
  }
  reply.body = in.rest();
  return reply;
}

bool SftpChannel::dropIfAbandoned(uint32_t id, LogBase& log) {
  if (m_abandoned.erase(id) == 0) return false;
  if (log.isVerbose()) log.logDataLong("discardedReplyId", id);
  return true;
}

std::optional<uint32_t> SftpChannel::request(SftpPacket type, ByteView body, uint32_t timeoutMs,
                                             SocketParams& sp, LogBase& log) {
  const uint32_t id = nextId();
  DataBuffer packet;
  SftpPacketWriter writer{packet};
  writer.begin(type, id).bytes(body);
  writer.end();
  if (!send(packet, timeoutMs, sp, log)) return std::nullopt;
  return id;
}

std::optional<SftpReply> SftpChannel::awaitReply(uint32_t id, uint32_t timeoutMs, SocketParams& sp,
                                                 LogBase& log) {
  for (;;) {
    std::optional<SftpReply> reply = readPacket(timeoutMs, sp, log);
    if (!reply) {
      // The reply may still arrive after a timeout; a later read then drops it and does not take
      // it for a stray.
      abandon(id);
      return std::nullopt;
    }
    if (reply->id == id && !reply->is(SftpPacket::Version)) return reply;
    // Only abandoned ids are passed over. With requests 7 and 8 both outstanding, waiting for 8
    // fails fatally if the reply to 7 comes first.
    if (dropIfAbandoned(reply->id, log)) continue;

    sp.fatalError = true;
    log.logDataLong("requestId", id);
    return log.fail("Received a reply to no outstanding request.", "replyId", reply->id);
  }
}

std::optional<SftpReply> SftpChannel::exchange(SftpPacket type, ByteView body, uint32_t timeoutMs,
                                               SocketParams& sp, LogBase& log) {
  const std::optional<uint32_t> id = request(type, body, timeoutMs, sp, log);
  if (!id) return std::nullopt;
  return awaitReply(*id, timeoutMs, sp, log);
}

std::string SftpChannel::takeStderr() {
  const CritSecExitor lock{m_transport->guard()};
  std::string text{m_channel->exDataPickup.text()};
  m_channel->exDataPickup.clear();
  return text;
}

}  // namespace quorvan
